#include "aggengine/agactions.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "aggcore/agpackage.h"
#include "aggcore/agutils.h"
#include "agownattribute.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

const bool aggregationTraceOn = std::getenv("CV_AG_AGGREGATION_TRACE") != nullptr;

// Runs `f` when the scope ends, however it ends.
template <class F>
class ScopeExit {
  public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { f_(); }

  private:
    F f_;
};

RWEString textOf(const CvValue& v) {
    RWEString out;
    if (!v.isNull()) v.valueAsString(out);
    return out;
}

// The index of an expression that is one attribute of the row itself, else -1.
int ownIndex(CvExpression* e) {
    const TraversalSpec* spec = e ? ownAttribute(*e) : nullptr;
    return spec ? spec->attrIndex() : -1;
}

template <class T>
int threeWay(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The double of a result cell, 0 for the null cell.
double cellOrZero(CvDataSegment* segment, int row) {
    const double d = segment->doubleValue(row);
    return d == cvNullDoubleCell ? 0.0 : d;
}

}  // namespace

// ---- grouped values

CvAgGroupedValueActionDef::CvAgGroupedValueActionDef(CvAgColDef* column, int valueRequired)
    : CvAgFilteredActionDef(column), valueRequired_(valueRequired) {}

CvAgGroupedValueActionDef::~CvAgGroupedValueActionDef() = default;

void CvAgGroupedValueActionDef::configure(CvXMLElement* element) {
    CvAgFilteredActionDef::configure(element);
    groupBy_ = CvAgUtils::getCDATA(element, "GROUPBY");
    if (groupBy_.isNull()) throw CvException("GROUPBY is not specified.");
    value_ = CvAgUtils::getCDATA(element, "VALUE");
    if (valueRequired_ && value_.isNull()) throw CvException("VALUE is not specified.");
}

void CvAgGroupedValueActionDef::collectDetails(CvAgColDef* column, CvAgDefVisitor& visitor,
                                               int filtered) {
    CvAgFilteredActionDef::collectDetails(column, visitor, filtered);
    CvAgUtils::visit(groupBy_, visitor);
    CvAgUtils::visit(value_, visitor);
}

void CvAgGroupedValueActionDef::validateExpressions(CvPackage* package, CvExpState* state) {
    CvAgFilteredActionDef::validateExpressions(package, state);
    if (!groupBy_.isNull()) CvAgUtils::validateExpression(package, groupBy_, state);
    if (!value_.isNull()) valueType_ = CvAgUtils::validateExpression(package, value_, state);
}

bool CvAgGroupedValueActionDef::aggregationTrace() {
    return aggregationTraceOn;
}

const CvObjectList* CvAgGroupedValueActionDef::selectRows(const char* label, CvPackage* data,
                                                          CvAgBlockResult& block, CvObjectList* objects,
                                                          CvExpState* state, CvObjectList& selected) {
    if (aggregationTraceOn)
        CvTraceStatic::output(label, ("# objects = " + RWEString(data->nFilterables())).data());
    const RWEString filter = filterString();
    const CvObjectList* rows = &selected;
    if (objects) {
        CvAgUtils::getFilteredObjects(data, filter, *state, selected, objects);
    } else if (filter.isNull()) {
        // Every row, read in place from the package's own list: a copy took and released a
        // reference on every row for every column of every block.
        if (data) rows = &data->objects();
    } else if (!block.isValid() || !block.getFilteredObjects(filter, selected)) {
        CvAgUtils::getFilteredObjects(data, filter, *state, selected, nullptr);
    }
    if (rows->entries() == 0) return nullptr;
    if (aggregationTraceOn)
        CvTraceStatic::output(label,
                              ("# filtered objects = " + RWEString(rows->entries())).data());
    return rows;
}

CvAgGroupedValueActionDef::Compiled CvAgGroupedValueActionDef::compile(CvPackage* data,
                                                                       CvAgColumnMap* map,
                                                                       CvExpState* state,
                                                                       bool valueRequired) {
    Compiled c;
    c.groupBy = CvAgUtils::getExpression(data, groupBy_, *state, 1);
    if (valueRequired || !value_.isNull())
        c.value = CvAgUtils::getExpression(data, value_, *state, 1);
    const RWEString keyText = !keyString().isNull() ? keyString()
                              : map                 ? map->keyExpression()
                                                    : RWEString();
    if (!keyText.isNull()) c.key = getKeyExpression(data, state, map);
    const RWEString traceText = !traceString().isNull() ? traceString() : column()->traceString();
    if (!traceText.isNull()) c.trace = getTraceExpression(data, state);
    return c;
}

CvAgColumnMapEntry* CvAgGroupedValueActionDef::route(const Compiled& c, Filterable& row,
                                                     CvExpState* state, CvAgColumnMap* map,
                                                     CvAgColumnMapEntry* defaultEntry) {
    if (!c.key.get()) return defaultEntry;
    const CvValue key = c.key->evaluate(&row, state);
    if (key.isNull()) return nullptr;
    key.valueAsString(scratch_);
    CvAgColumnMapEntry* entry = map->find(scratch_);
    // The map answers its default entry for an unknown key: with a key expression only
    // its rows count.
    return entry == map->defaultEntry() ? nullptr : entry;
}

void CvAgGroupedValueActionDef::keyTrace(CvAgPackage* result, CvColumn* column, const Compiled& c,
                                         Filterable& row, CvExpState* state, const RWEString& group,
                                         const RWEString& last) {
    RWEString line = result->name();
    line += "|";
    line += column ? column->name() : RWEString();
    line += "|";
    line += textOf(c.trace->evaluate(&row, state));
    line += "|";
    line += group;
    line += "|";
    line += last;
    CvTraceStatic::output("KEY_TRACE", line.data());
}

// ---- the value actions

CvAgSimpleActionDef::CvAgSimpleActionDef(CvAgColDef* column, int valueRequired)
    : CvAgGroupedValueActionDef(column, valueRequired) {}

CvAgSimpleActionDef::~CvAgSimpleActionDef() = default;

RWEString CvAgSimpleActionDef::traceValue(const CvValue& value) const {
    return textOf(value);
}

void CvAgSimpleActionDef::addValue(CvAgValueList& list, CvValue&& value) {
    list.add(std::move(value));
}

void CvAgSimpleActionDef::addNumber(CvAgValueList& list, CvScalar::Kind kind, int i, double d) {
    CvValue value;
    if (kind == CvScalar::Int) value = CvValue(new CvExpIntAttr(i));
    if (kind == CvScalar::Double) value = CvValue(new CvExpDoubleAttr(d));
    addValue(list, std::move(value));
}

bool CvAgSimpleActionDef::before(const SortEntry& a, const SortEntry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.length > 8 && b.length > 8) {
        // Key bytes, then column identity.
        if (const int c = a.value->CvAgObjectValue::compareTo(b.value)) return c < 0;
    } else if (a.length != b.length) {
        return a.length < b.length;  // within 8 bytes the shorter key is the other's prefix
    } else if (a.column != b.column) {
        return std::less<const CvColumn*>()(a.column, b.column);
    }
    return a.sequence < b.sequence;
}

CvAgSimpleActionDef::SortEntry& CvAgSimpleActionDef::runOf(std::string_view bytes, CvColumn* column,
                                                           uint32_t sequence) {
    uint64_t prefix = 0;
    const size_t n = std::min<size_t>(bytes.size(), 8);
    for (size_t k = 0; k < 8; ++k)
        prefix = prefix << 8 | (k < n ? static_cast<unsigned char>(bytes[k]) : 0u);
    // A key of at most 8 bytes is its prefix and length: hashed and compared without
    // reading the run's key text.
    const bool inPrefix = bytes.size() <= 8;
    size_t keyHash;
    if (inPrefix) {
        // The splitmix64 finaliser: every bit of the prefix reaches the low bits that pick
        // the slot (short keys have only zero bytes at the low end).
        uint64_t z = prefix ^ bytes.size();
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        keyHash = static_cast<size_t>(z ^ (z >> 31));
    } else {
        keyHash = std::hash<std::string_view>()(bytes);
    }
    const size_t hash = keyHash ^ std::hash<const CvColumn*>()(column) * 0x9e3779b97f4a7c15ULL;
    size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    for (; slots_[i]; i = (i + 1) & mask) {
        SortEntry& run = routed_[slots_[i] - 1];
        if (run.hash == hash && run.column == column && run.length == bytes.size() &&
            run.prefix == prefix &&
            (inPrefix || std::memcmp(run.value->key().data(), bytes.data(), bytes.size()) == 0))
            return run;
    }
    CvAgObjectValue* key = objectPool_.getObject();
    CvValue none;
    RWEString text(bytes.data(), bytes.size());
    key->init(column, text, none);
    CvAgValueList* list = listPool_.getObject();
    list->init(nullptr, column);
    routed_.push_back(
        {prefix, static_cast<uint32_t>(bytes.size()), sequence, column, key, list, hash});
    slots_[i] = static_cast<uint32_t>(routed_.size());
    if (routed_.size() * 2 > slots_.size()) {
        // Grow to keep the table at most half full.
        slots_.assign(slots_.size() * 2, 0);
        mask = slots_.size() - 1;
        for (size_t r = 0; r < routed_.size(); ++r) {
            size_t j = routed_[r].hash & mask;
            while (slots_[j]) j = (j + 1) & mask;
            slots_[j] = static_cast<uint32_t>(r + 1);
        }
    }
    return routed_.back();
}

CvAgSimpleActionDef::SortEntry& CvAgSimpleActionDef::runOfNumber(int group, CvColumn* column,
                                                                 uint32_t sequence) {
    const auto key = static_cast<uint32_t>(group);
    const auto slotOf = [this](uint32_t k) {
        return static_cast<size_t>((static_cast<uint64_t>(k) * 0x9e3779b97f4a7c15ULL) >> 32) &
               (numberSlots_.size() - 1);
    };
    size_t i = slotOf(key);
    for (; numberSlots_[i]; i = (i + 1) & (numberSlots_.size() - 1))
        if (static_cast<uint32_t>(numberSlots_[i] >> 32) == key)
            return routed_[static_cast<uint32_t>(numberSlots_[i]) - 1];
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof(digits), group).ptr;
    SortEntry& run = runOf(std::string_view(digits, static_cast<size_t>(end - digits)), column, sequence);
    numberSlots_[i] = static_cast<uint64_t>(key) << 32 | static_cast<uint64_t>(&run - routed_.data() + 1);
    if (++numbers_ * 2 > numberSlots_.size()) {
        // Grow to keep the table at most half full.
        std::vector<uint64_t> old(numberSlots_.size() * 2, 0);
        old.swap(numberSlots_);
        for (const uint64_t entry : old) {
            if (!entry) continue;
            size_t j = slotOf(static_cast<uint32_t>(entry >> 32));
            while (numberSlots_[j]) j = (j + 1) & (numberSlots_.size() - 1);
            numberSlots_[j] = entry;
        }
    }
    return run;
}

void CvAgSimpleActionDef::aggregate(CvPackage* data, CvAgPackage* result, CvAgColumnMap* map,
                                    CvAgBlockResult block, CvObjectList* objects,
                                    CvExpState* state) {
    // Whatever happens below, nothing pooled keeps a value of this block's rows.
    ScopeExit release([this] {
        routed_.clear();
        lists_.clear();
        objectPool_.freeUsedObjects();
        listPool_.freeUsedObjects();
    });
    CvObjectList selected;
    const CvObjectList* rows =
        selectRows("CvAgSimpleActionDef::aggregate()", data, block, objects, state, selected);
    if (!rows) return;
    const Compiled c = compile(data, map, state, false);
    CvAgColumnMapEntry* defaultEntry =
        map && !map->defaultColumnName().isNull() ? map->defaultEntry() : nullptr;
    RWEString group;
    if (slots_.empty()) slots_.resize(1024);
    std::fill(slots_.begin(), slots_.end(), 0u);
    uint32_t sequence = 0;
    // A GROUPBY or VALUE that is a plain INT or DOUBLE cell of the row is read as a number
    // without a value body (an INT group's text is the one its body gives). The VALUE's
    // cells are all plain numbers or none is (the column decides): the first row tells.
    // Trace lines take the evaluated values.
    const int groupIndex = c.trace.get() ? -1 : ownIndex(c.groupBy.get());
    int valueIndex = c.trace.get() ? -1 : ownIndex(c.value.get());
    if (valueIndex >= 0 && rows->entries() > 0) {
        int i;
        double d;
        if (rows->objects().front()->ownNumber(valueIndex, i, d) == CvScalar::Boxed)
            valueIndex = -1;
    }
    // Without a key expression every row goes to the default entry's column: an INT group
    // finds its run by the number, without making its text.
    CvColumn* routedColumn = !c.key.get() && defaultEntry ? defaultEntry->column() : nullptr;
    const bool byNumber = groupIndex >= 0 && routedColumn;
    if (byNumber) {
        if (numberSlots_.empty()) numberSlots_.resize(1024);
        std::fill(numberSlots_.begin(), numberSlots_.end(), 0u);
        numbers_ = 0;
    }
    // The own cells' columns of the rows' package, asked once whether their cells are read
    // in place (CvColumn::number asks for every cell); a row of another package asks its own.
    CvPackage* rowsPackage = rows->entries() > 0 ? rows->objects().front()->package() : nullptr;
    auto cellsOf = [&](int index) -> CvColumn* {
        if (index < 0 || !rowsPackage) return nullptr;
        const std::vector<CvColumn*>& columns = rowsPackage->columnsByName();
        if (static_cast<size_t>(index) >= columns.size()) return nullptr;
        CvColumn* column = columns[static_cast<size_t>(index)];
        return column->numbersInPlace() ? column : nullptr;
    };
    CvColumn* const groupCells = cellsOf(groupIndex);
    CvColumn* const valueCells = cellsOf(valueIndex);
    // The package's own list whose rows the loader kept: the cells read in place are found
    // without visiting the objects (a cache miss a row for every column).
    const std::vector<CvObjectBody*>& listed = rows->objects();
    const std::vector<CvRowRef>* kept =
        data && rows == &data->objects() && block.isValid() && block.getBody() ? block.getBody()->rowRefs(data) : nullptr;
    const CvRowRef* const refs = kept && kept->size() == listed.size() ? kept->data() : nullptr;
    auto ownNumber = [rowsPackage, refs](CvObjectBody* object, size_t k, int index, CvColumn* cells, int& i,
                                         double& d) {
        if (cells && refs) return cells->cellNumber(refs[k], i, d);
        if (cells && object->package() == rowsPackage) return cells->cellNumber(object->rowRef(), i, d);
        return object->ownNumber(index, i, d);
    };
    char digits[16];
    for (size_t k = 0; k < listed.size(); ++k) {
        CvObjectBody* const object = listed[k];
        // The counted handle only where an expression is evaluated: the numbers read in
        // place need none.
        std::optional<Filterable> handle;
        auto row = [&]() -> Filterable& {
            if (!handle) handle.emplace(object);
            return *handle;
        };
        std::string_view groupText;
        CvValue groupValue;
        int gi = 0;
        double gd = 0.0;
        const CvScalar::Kind groupKind =
            groupIndex >= 0 ? ownNumber(object, k, groupIndex, groupCells, gi, gd) : CvScalar::Boxed;
        if (groupKind == CvScalar::Null) continue;
        if (groupKind != CvScalar::Int) {
            groupValue = c.groupBy->evaluate(&row(), state);
            if (groupValue.isNull()) continue;
        }
        CvScalar::Kind valueKind = CvScalar::Boxed;
        int vi = 0;
        double vd = 0.0;
        CvValue value;
        if (valueIndex >= 0) {
            valueKind = ownNumber(object, k, valueIndex, valueCells, vi, vd);
            if (valueKind == CvScalar::Boxed) value = c.value->evaluate(&row(), state);
        } else if (c.value.get()) {
            value = c.value->evaluate(&row(), state);
        }
        if (byNumber && groupKind == CvScalar::Int) {
            SortEntry& run = runOfNumber(gi, routedColumn, sequence++);
            if (valueKind != CvScalar::Boxed)
                addNumber(*run.list, valueKind, vi, vd);
            else
                addValue(*run.list, std::move(value));
            continue;
        }
        CvAgColumnMapEntry* entry =
            c.key.get() ? route(c, row(), state, map, defaultEntry) : defaultEntry;
        if (!entry || !entry->column()) continue;
        if (groupKind == CvScalar::Int) {
            const char* end = std::to_chars(digits, digits + sizeof(digits), gi).ptr;
            groupText = std::string_view(digits, static_cast<size_t>(end - digits));
        } else {
            groupValue.valueAsString(group);
            groupText = std::string_view(group.data(), group.length());
        }
        SortEntry& run = runOf(groupText, entry->column(), sequence++);
        if (c.trace.get()) {
            keyTrace(result, entry->column(), c, row(), state, group, traceValue(value));
        }
        if (valueKind != CvScalar::Boxed)
            addNumber(*run.list, valueKind, vi, vd);
        else
            addValue(*run.list, std::move(value));
    }
    // The runs in key and column order; each list has its run's values in routing order.
    std::sort(routed_.begin(), routed_.end(), before);
    for (const SortEntry& run : routed_) {
        run.list->setObject(column()->findObject(run.value->key(), result));
        lists_.insert(run.list);
    }
    std::unique_ptr<RWIterator> it = lists_.newIterator();
    processValues(data, result, map, *it);
    changeCounter(data, rows);
}

CvAgCountActionDef::~CvAgCountActionDef() = default;

void CvAgCountActionDef::addValue(CvAgValueList& list, CvValue&&) {
    list.count();
}

void CvAgCountActionDef::addNumber(CvAgValueList& list, CvScalar::Kind, int, double) {
    list.count();
}

RWEString CvAgCountActionDef::traceValue(const CvValue&) const {
    return "1";
}

void CvAgCountActionDef::processValues(CvPackage*, CvAgPackage*, CvAgColumnMap*,
                                       RWIterator& lists) {
    while (auto* list = static_cast<CvAgValueList*>(lists())) {
        const CvRowRef row = list->object()->rowRef();
        CvDataSegment* segment = list->column()->segment(row.segment);
        segment->setDouble(row.row, cellOrZero(segment, row.row) + list->numAdded());
    }
}

CvAgSumActionDef::~CvAgSumActionDef() = default;

void CvAgSumActionDef::addValue(CvAgValueList& list, CvValue&& value) {
    list.addToSum(value);
}

void CvAgSumActionDef::addNumber(CvAgValueList& list, CvScalar::Kind kind, int i, double d) {
    if (kind == CvScalar::Null)
        list.count();
    else
        list.addNumberToSum(kind == CvScalar::Int ? static_cast<double>(i) : d);
}

void CvAgSumActionDef::processValues(CvPackage*, CvAgPackage*, CvAgColumnMap*, RWIterator& lists) {
    while (auto* list = static_cast<CvAgValueList*>(lists())) {
        if (list->summed() == 0) continue;
        const CvRowRef row = list->object()->rowRef();
        CvDataSegment* segment = list->column()->segment(row.segment);
        segment->setDouble(row.row, cellOrZero(segment, row.row) + list->sum());
    }
}

CvAgExtremeActionDef::~CvAgExtremeActionDef() = default;

void CvAgExtremeActionDef::addNumber(CvAgValueList& list, CvScalar::Kind kind, int i, double d) {
    if (kind == CvScalar::Null) {
        list.count();
    } else if (kind == CvScalar::Int && list.column() && list.column()->attributeType() == INT) {
        // An INT cell against INT numbers compares as the integers do: the best number
        // alone decides.
        list.addBestInt(i, max_);
    } else {
        list.addNumber(kind, kind == CvScalar::Int ? static_cast<double>(i) : d);
    }
}

void CvAgExtremeActionDef::processBest(CvAgValueList& list) {
    const CvRowRef row = list.object()->rowRef();
    CvColumn* column = list.column();
    const CvValue current(column->value(row));
    const CvExpIntAttr best(list.best());
    if (!current.isNull()) {
        const int c = current.body()->compareTo(static_cast<const CvValueBody*>(&best));
        if (max_ ? c >= 0 : c <= 0) return;
    }
    const CvValue value(new CvExpIntAttr(list.best()));
    column->setValue(row, value.body());
}

void CvAgExtremeActionDef::processNumbers(CvAgValueList& list) {
    // As for kept values: the cell against each number until one is better, then the best
    // number against the rest (the three-way comparison of the cells' own bodies).
    const std::vector<double>& numbers = list.numbers();
    const bool ints = list.numberKind() == CvScalar::Int;
    const CvRowRef row = list.object()->rowRef();
    CvColumn* column = list.column();
    const CvValue current(column->value(row));
    size_t i = 0;
    bool replaced = current.isNull();
    double best = replaced ? numbers[i++] : 0.0;
    for (; i < numbers.size(); ++i) {
        const double e = numbers[i];
        int c;
        if (replaced) {
            c = threeWay(best, e);
        } else if (ints) {
            const CvExpIntAttr number(static_cast<int>(e));
            c = current.body()->compareTo(static_cast<const CvValueBody*>(&number));
        } else {
            const CvExpDoubleAttr number(e);
            c = current.body()->compareTo(static_cast<const CvValueBody*>(&number));
        }
        if (max_ ? c < 0 : c > 0) {
            best = e;
            replaced = true;
        }
    }
    if (!replaced) return;
    const CvValue value(ints ? static_cast<CvValueBody*>(new CvExpIntAttr(static_cast<int>(best)))
                             : new CvExpDoubleAttr(best));
    column->setValue(row, value.body());
}

void CvAgExtremeActionDef::processValues(CvPackage*, CvAgPackage*, CvAgColumnMap*,
                                         RWIterator& lists) {
    while (auto* list = static_cast<CvAgValueList*>(lists())) {
        if (list->hasBest() || !list->numbers().empty()) {
            if (!list->numbers().empty()) processNumbers(*list);
            if (list->hasBest()) processBest(*list);
            continue;
        }
        const int n = list->entries();
        if (n == 0) continue;
        const CvRowRef row = list->object()->rowRef();
        CvColumn* column = list->column();
        const CvValue current(column->value(row));
        CvValue best = current;
        for (int i = 0; i < n; ++i) {
            CvValue e = list->value(i);
            if (best.isNull()) {
                best = e;
                continue;
            }
            const int c = best.compareTo(e);
            if (max_ ? c < 0 : c > 0) best = e;
        }
        if (!best.identical(current)) column->setValue(row, best.body());
    }
}

CvAgMaxActionDef::~CvAgMaxActionDef() = default;

CvAgMinActionDef::~CvAgMinActionDef() = default;
