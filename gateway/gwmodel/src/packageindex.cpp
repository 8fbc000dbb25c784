// The index base: key columns, structure checks, tracing, and the keys of objects and of
// id texts by the columns' declared types.
#include "gwmodel/indexes.h"

#include <cstring>
#include <memory>

#include "conversions.h"
#include "gwmodel/attributes.h"
#include "gwmodel/package.h"
#include "indexing.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "tracing.h"

using gwmodel::typeName;

namespace {

CvEnvironment indexTrace("CVG_INDEX_TRACE");

bool isIntType(AttributeType t) {
    return t == INT || t == UINT || t == TIME;
}

}  // namespace

CvPackageIndex::CvPackageIndex(CvPackage* package, const RWEString& name, int unique)
    : RWCollectableString(name), package_(package), unique_(unique) {}

CvPackageIndex::CvPackageIndex(const CvPackageIndex& other, const RWEString& name)
    : RWCollectableString(name),
      package_(other.package_),
      columns_(other.columns_),
      unique_(other.unique_) {}

CvPackageIndex::~CvPackageIndex() = default;

RWEString CvPackageIndex::packageName() const {
    return package_ ? package_->name() : RWEString();
}

RWEString CvPackageIndex::fullName() const {
    return packageName() + "::" + name();
}

LogUser* CvPackageIndex::logUser() const {
    return package_ ? package_->logUser() : nullptr;
}

RWOrdered CvPackageIndex::getColumns() const {
    RWOrdered out;
    for (CvColumn* c : columns_) out.append(c);
    return out;
}

void CvPackageIndex::addField(const RWEString& attributeName) {
    const int i = package_ ? package_->attrIndex(attributeName.data()) : -1;
    if (i < 0)
        throw CvException("Invalid attribute name for index " + fullName() + ": " + attributeName);
    columns_.push_back(package_->columnsByName()[static_cast<size_t>(i)]);
}

int CvPackageIndex::checkStructure(const std::vector<CvColumn*>& columns) const {
    if (columns.size() != columns_.size()) return 0;
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i]->declaredType() != columns_[i]->declaredType()) return 0;
    return 1;
}

int CvPackageIndex::checkStructure(const RWOrdered& columns) const {
    std::vector<CvColumn*> list;
    for (RWCollectable* c : columns) list.push_back(static_cast<CvColumn*>(c));
    return checkStructure(list);
}

bool CvPackageIndex::tracing() {
    return indexTrace.intValue() != 0;
}

void CvPackageIndex::trace(const char* function, const RWEString& message) const {
    gwmodel::traceTo(logUser(), function, message);
}

void CvPackageIndex::handDuplicate(CvKey* key) {
    package_->removeDuplicate(fullName(), key->object, key->stringValue());
}

const char* CvPackageIndex::passName() const {
    if (columns_.size() == 1) return "Building single key.";
    if (columns_.size() == 2 && columns_[0]->declaredType() == INT &&
        columns_[1]->declaredType() == INT)
        return "Building dual-int key.";
    return "Building complex key.";
}

namespace {

CvDataSegment* segmentOf(CvColumn* column, uint16_t segment) {
    CvSegmentHead* head = column->dataHolder();
    CvDataSegment* s = head && segment < head->nSegments() ? head->segment(segment) : nullptr;
    if (!s) throw CvException("Unexpected NULL segment encountered. " + RWEString(int(segment)));
    return s;
}

}  // namespace

CvKey* CvPackageIndex::makeKey(CvObjectBody* object, int position) const {
    if (!object) throw CvException("Unexpected NULL object body found. " + RWEString(position));
    const CvRowRef row = object->rowRef();
    std::unique_ptr<CvKey> key;
    const char* where;
    if (columns_.size() == 1) {
        CvColumn* c = columns_[0];
        const AttributeType t = c->declaredType();
        if (isIntType(t))
            key = std::make_unique<CvIntKey>(segmentOf(c, row.segment)->intValue(row.row), object);
        else if (t == FLOAT || t == DOUBLE)
            key = std::make_unique<CvDoubleKey>(segmentOf(c, row.segment)->doubleValue(row.row),
                                                object);
        else if (t == STRING)
            key = std::make_unique<CvStringKey>(segmentOf(c, row.segment)->stringValue(row.row),
                                                object);
        else
            throw CvException("Column type not supported for index: " + typeName(t));
        if (!key->isNull()) return key.release();
        throw CvException("Null value found for index " + fullName() + " in column " + c->name());
    }
    if (columns_.size() == 2 && columns_[0]->declaredType() == INT &&
        columns_[1]->declaredType() == INT) {
        key = std::make_unique<CvDualIntKey>(segmentOf(columns_[0], row.segment)->intValue(row.row),
                                             segmentOf(columns_[1], row.segment)->intValue(row.row),
                                             object);
        where = " in dual int key. All values must be not-null.";
    } else {
        key = std::make_unique<CvCompoundKey>(columns_, object);
        where = " in compound key. All values must be not-null.";
    }
    if (key->isNull()) throw CvException("Null value found for index " + fullName() + where);
    return key.release();
}

SmartPtr<CvKey> CvPackageIndex::makeKeyFromString(const RWEString& text) const {
    std::unique_ptr<CvKey> key;
    if (columns_.size() == 1) {
        CvColumn* c = columns_[0];
        const AttributeType t = c->declaredType();
        if (isIntType(t))
            key = std::make_unique<CvIntKey>(rwLeadingInt(text.data()), nullptr);
        else if (t == FLOAT || t == DOUBLE)
            key = std::make_unique<CvDoubleKey>(gwmodel::leadingDouble(text.data()), nullptr);
        else if (t == STRING)
            key = std::make_unique<CvStringKey>(text, nullptr);
        else
            throw CvException("Column type not supported for index: " + typeName(t) + " (" +
                              fullName() + ")");
        if (key->isNull())
            throw CvException("Null value requested for key to index " + fullName() +
                              " in column " + c->name());
        return SmartPtr<CvKey>(key.release());
    }
    const char* where;
    if (columns_.size() == 2 && columns_[0]->declaredType() == INT &&
        columns_[1]->declaredType() == INT) {
        // Fields split at "|" and read as cells read them; a missing field reads as 0,
        // further fields are ignored.
        const char* s = text.data();
        const char* bar = std::strchr(s, '|');
        const int first = rwLeadingInt(s);
        const int second = bar ? rwLeadingInt(bar + 1) : 0;
        key = std::make_unique<CvDualIntKey>(first, second, nullptr);
        where = " in dual int key. All values must be not-null.";
    } else {
        key = std::make_unique<CvStringKey>(text, nullptr);
        where = " in compound key. All values must be not-null.";
    }
    if (key->isNull())
        throw CvException("Null value requested for key to index " + fullName() + where);
    return SmartPtr<CvKey>(key.release());
}
