// Object comparators: by attribute values, by stored cells, and across twin packages.
#include "gwmodel/indexes.h"

#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"

CvObjectComparator::~CvObjectComparator() = default;

int CvEqObjectComparator::compare(CvObjectBody* first, CvObjectBody* second) {
    const int n = first->nAttributes();
    if (n <= 0) return 1;
    const int m = second->nAttributes();
    int last = 1;
    for (int i = 0; i < n; ++i) {
        if (i >= m) return 0;
        const CvValue a(first->attrGet(i));
        const CvValue b(second->attrGet(i));
        if (!a.body() || !b.body()) return 0;
        const CvValue r(a.body()->EQ(b.body()));
        if (!r.body() || r.body()->getInt() == 0) return 0;
        last = r.body()->getInt();
    }
    return last;
}

int CvRawObjectComparator::compare(CvObjectBody* first, CvObjectBody* second) {
    CvPackage* p = first->package();
    for (CvColumn* c : p->columnsByName())
        if (!c->rawCompare(first->rowRef(), second->rowRef())) return 0;
    return 1;
}

int CvTwinPackageComparator::compare(CvObjectBody* first, CvObjectBody* second) {
    const auto& a = first->package()->columnsByName();
    const auto& b = second->package()->columnsByName();
    if (a.size() != b.size())
        throw CvException("CvTwinPackageComparator::compare, packages have different structures");
    for (size_t i = 0; i < a.size(); ++i) {
        const CvValue x(a[i]->value(first->rowRef()));
        const CvValue y(b[i]->value(second->rowRef()));
        const bool xn = x.isNull(), yn = y.isNull();
        if (xn || yn) {
            if (xn != yn) return 0;
            continue;
        }
        if (!(x == y)) return 0;
    }
    return 1;
}
