#include "gwmodel/sorter.h"

#include <algorithm>

#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/filterable.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

namespace {

const char* const formatName = "SORT_FORMAT";
const char* const itemName = "ITEM";

bool missing(const CvValue& v) {
    return v.isEmpty() || v.body()->isNull();
}

bool holds(const CvValue& v) {
    return !v.isEmpty() && v.getInt() != 0;
}

}  // namespace

// --- DictionarySortEntry ----------------------------------------------------------------

DictionarySortEntry::DictionarySortEntry(CvExpression* expression, int ascending)
    : RWCollectableInt(ascending), expression_(expression) {}

DictionarySortEntry::DictionarySortEntry(const DictionarySortEntry& other)
    : RWCollectableInt(other.value()),
      expression_(other.expression_ ? other.expression_->clone() : nullptr) {}

DictionarySortEntry& DictionarySortEntry::operator=(const DictionarySortEntry& other) {
    if (this == &other) return *this;
    value(other.value());
    expression_.reset(other.expression_ ? other.expression_->clone() : nullptr);
    return *this;
}

DictionarySortEntry::~DictionarySortEntry() = default;

RWEString DictionarySortEntry::direction() const {
    return value() ? "Ascending" : "Descending";
}

RWEString DictionarySortEntry::expressionString() const {
    return expression_ ? expression_->asString(0) : RWEString();
}

// --- DictionarySorter -------------------------------------------------------------------

DictionarySorter::DictionarySorter(FilterableCollection& package)
    : package_(&package), state_(std::make_unique<CvExpState>(nullptr)) {}

DictionarySorter::DictionarySorter(const DictionarySorter& other)
    : RWCollectable(other), package_(other.package_),
      state_(std::make_unique<CvExpState>(nullptr)) {
    for (int i = 0; i < other.entries(); ++i) entries_.append(new DictionarySortEntry(*other.entry(i)));
}

DictionarySorter& DictionarySorter::operator=(const DictionarySorter& other) {
    if (this == &other) return *this;
    entries_.clearAndDestroy();
    for (int i = 0; i < other.entries(); ++i) entries_.append(new DictionarySortEntry(*other.entry(i)));
    package_ = other.package_;
    return *this;
}

DictionarySorter::~DictionarySorter() {
    entries_.clearAndDestroy();
}

bool DictionarySorter::operator==(const DictionarySorter& other) const {
    if (package_ != other.package_ || entries() != other.entries()) return false;
    for (int i = 0; i < entries(); ++i) {
        const DictionarySortEntry* a = entry(i);
        const DictionarySortEntry* b = other.entry(i);
        if (a->expressionString() != b->expressionString() || a->direction() != b->direction())
            return false;
    }
    return true;
}

RWEString DictionarySorter::packageName() const {
    return package_->collectionName();
}

DictionarySortEntry* DictionarySorter::entry(int i) const {
    return static_cast<DictionarySortEntry*>(entries_.at(static_cast<size_t>(i)));
}

DictionarySortEntry* DictionarySorter::addExpression(const char* text, int ascending,
                                                     RWEString* error, RWOrdered* used) {
    auto expression = std::make_unique<CvExpression>(text, nullptr, package_, used, 0);
    if (expression->isValid()) {
        auto* entry = new DictionarySortEntry(expression.release(), ascending);
        entries_.append(entry);
        return entry;
    }
    if (error) {
        *error = expression->errorString();
    } else {
        const RWEString message = RWEString("Error: Unable to add DictionarySortEntry \"") +
                                  (text ? text : "") + "\" (" + expression->errorString() + ")";
        CvTraceStatic::output("DictionarySorter::addExpression()", message.data());
    }
    return nullptr;
}

int DictionarySorter::addExpressions(FormFileEntry* spec, RWEString* errors) {
    if (!spec) return 1;
    if (errors) *errors = RWEString();
    int result = 1;
    for (size_t i = 0; i < spec->entries().entries(); ++i) {
        FormFileEntry* item = spec->entry(static_cast<int>(i));
        if (!item || item->name() != itemName) continue;
        RWEString text;
        if (!item->getvalue(text, 0)) continue;
        RWEString direction("Ascending");
        item->getvalue(direction, 1);
        const int ascending = toUpper(direction) == "ASCENDING";
        RWEString why;
        if (addExpression(text.data(), ascending, &why, nullptr)) continue;
        result = 0;
        const RWEString message = "Error: Unable to add expression \"" + text + "\" for package " +
                                  packageName() + "(" + why + ")";
        if (errors) {
            if (!errors->isNull()) *errors += "\n";
            *errors += message;
        } else {
            CvTraceStatic::output("DictionarySorter::addExpressions", message.data());
        }
    }
    return result;
}

FormFileEntry* DictionarySorter::addExpression(FormFileEntry* entry, const RWEString& text,
                                               int ascending) {
    if (!entry) entry = new FormFileEntry(formatName, 1, 0);
    FormFileEntry* item = entry->newentry(itemName, text.data());
    item->addvalue(ascending ? "Ascending" : "Descending");
    return entry;
}

FormFileEntry* DictionarySorter::getExpressions(int always) const {
    if (entries() == 0 && !always) return nullptr;
    FormFileEntry* spec = nullptr;
    for (int i = 0; i < entries(); ++i)
        spec = addExpression(spec, entry(i)->expressionString(), entry(i)->ascending());
    if (!spec) spec = new FormFileEntry(formatName, 1, 0);
    return spec;
}

void DictionarySorter::initialiseRun(CvExpState* state) {
    for (int i = 0; i < entries(); ++i)
        if (CvExpression* e = entry(i)->expression()) e->initialiseRun(state);
}

void DictionarySorter::sort(RWOrdered& objects, CvExpState* state) {
    if (objects.entries() == 0 || entries() == 0) return;
    if (!state) {
        state_->reset();
        initialiseRun(state_.get());
    }
    std::vector<DictionarySortItem> items;
    items.reserve(objects.entries());
    for (size_t i = 0; i < objects.entries(); ++i)
        items.emplace_back(this, static_cast<CvFilterableBody*>(objects.at(i)));
    std::vector<DictionarySortItem*> order;
    order.reserve(items.size());
    for (DictionarySortItem& item : items) order.push_back(&item);
    // Ties keep their order; the collection is rewritten only after every comparison.
    std::stable_sort(order.begin(), order.end(), [](DictionarySortItem* a, DictionarySortItem* b) {
        return DictionarySortItem::compare(*a, *b) < 0;
    });
    objects.clear();
    for (const DictionarySortItem* item : order) objects.append(item->object());
}

int DictionarySorter::sortFunction(const void* a, const void* b) {
    auto* x = *static_cast<DictionarySortItem* const*>(a);
    auto* y = *static_cast<DictionarySortItem* const*>(b);
    return DictionarySortItem::compare(*x, *y);
}

int DictionarySorter::collectionsUsed(RWOrdered& used) {
    for (int i = 0; i < entries(); ++i)
        if (CvExpression* e = entry(i)->expression()) e->collectionsUsed(used);
    return static_cast<int>(used.entries());
}

// --- DictionarySortItem -------------------------------------------------------------------

DictionarySortItem::DictionarySortItem(DictionarySorter* sorter, CvFilterableBody* object)
    : object_(object), results_(static_cast<size_t>(sorter->entries())), sorter_(sorter) {}

CvValue DictionarySortItem::getResult(int i, CvExpression* expression) {
    CvValue& kept = results_[static_cast<size_t>(i)];
    if (kept.isEmpty() && expression) {
        Filterable object(object_);
        kept = expression->evaluate(&object);
    }
    return kept;
}

int DictionarySortItem::compare(DictionarySortItem& a, DictionarySortItem& b) {
    DictionarySorter* sorter = a.sorter_;
    const int n = std::min(sorter->entries(), static_cast<int>(a.results_.size()));
    for (int i = 0; i < n; ++i) {
        const DictionarySortEntry* entry = sorter->entry(i);
        const int sign = entry->ascending() ? 1 : -1;
        const CvValue va = a.getResult(i, entry->expression());
        const CvValue vb = b.getResult(i, entry->expression());
        const bool ma = missing(va);
        const bool mb = missing(vb);
        if (ma && mb) continue;
        if (ma) return -sign;
        if (mb) return sign;
        if (holds(va.LT(vb))) return -sign;
        if (holds(va.GT(vb))) return sign;
    }
    return 0;
}

DictionarySorterProvider::~DictionarySorterProvider() = default;
