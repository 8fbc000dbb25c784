// The actions of the operator columns. CvAgGroupedValueActionDef adds GROUPBY and VALUE to
// the filtered action; the value actions (count, sum, maximum, minimum) share the
// aggregation of CvAgSimpleActionDef and differ in processValues; count-unique collects
// distinct triples over all blocks and writes once at the end; silent retries count the
// repeats of a mobile's failed access within twelve seconds.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "aggcore/agdef.h"
#include "aggengine/agpools.h"
#include "formula/expression.h"
#include "kitext/resizehash.h"

class RWIterator;

class CvAgGroupedValueActionDef : public CvAgFilteredActionDef {
  public:
    CvAgGroupedValueActionDef(CvAgColDef* column, int valueRequired);
    ~CvAgGroupedValueActionDef() override;

    // The filtered action's texts, then GROUPBY (required) and VALUE (required when the
    // kind says so).
    void configure(CvXMLElement* element) override;
    void collectDetails(CvAgColDef* column, CvAgDefVisitor& visitor, int filtered) override;
    void validateExpressions(CvPackage* package, CvExpState* state) override;
    // VALUE's type once validated; UNKNOWN before and without VALUE.
    AttributeType valueType() override { return valueType_; }

    RWEString groupByString() const { return groupBy_; }
    RWEString valueString() const { return value_; }

  protected:
    // The expressions of one aggregate call.
    struct Compiled {
        SmartPtr<CvExpression> groupBy;
        SmartPtr<CvExpression> value;  // none without VALUE
        SmartPtr<CvExpression> key;    // none without a key text
        SmartPtr<CvExpression> trace;  // none without a trace text
    };

    // The rows to aggregate: the FILTER over `objects`, else the block's cached rows of the
    // FILTER, else the FILTER over all rows of `data`, gathered into `selected`; without a
    // filter or `objects`, the package's own list of rows (not copied). Traced under
    // `label`. Null when none is selected.
    const CvObjectList* selectRows(const char* label, CvPackage* data, CvAgBlockResult& block,
                                   CvObjectList* objects, CvExpState* state, CvObjectList& selected);
    // GROUPBY, VALUE (required when `valueRequired`, else compiled only when given), the
    // key and the trace expression.
    Compiled compile(CvPackage* data, CvAgColumnMap* map, CvExpState* state, bool valueRequired);
    // The row's target entry: the default entry without a key expression; with one, the
    // map row of the key's text, none for a null key or a text without a row.
    CvAgColumnMapEntry* route(const Compiled& c, Filterable& row, CvExpState* state,
                              CvAgColumnMap* map, CvAgColumnMapEntry* defaultEntry);
    // A "KEY_TRACE" line: package|column|trace value|group|last.
    static void keyTrace(CvAgPackage* result, CvColumn* column, const Compiled& c, Filterable& row,
                         CvExpState* state, const RWEString& group, const RWEString& last);
    static bool aggregationTrace();

    RWEString scratch_;  // the key text of the current row

  private:
    RWEString groupBy_;
    RWEString value_;
    AttributeType valueType_ = UNKNOWN;
    int valueRequired_;
};

class CvAgSimpleActionDef : public CvAgGroupedValueActionDef {
  public:
    CvAgSimpleActionDef(CvAgColDef* column, int valueRequired);
    ~CvAgSimpleActionDef() override;

    // Routes the selected rows to cells, folds each (group, column) run into a value list
    // and lets processValues write the cells; every pooled object goes back to its pool on
    // every exit.
    void aggregate(CvPackage* data, CvAgPackage* result, CvAgColumnMap* map, CvAgBlockResult block,
                   CvObjectList* objects, CvExpState* state) override;
    // `lists` iterates CvAgValueList items.
    virtual void processValues(CvPackage* data, CvAgPackage* result, CvAgColumnMap* map,
                               RWIterator& lists) = 0;

    const CvAgObjectValueManager& objectPool() const { return objectPool_; }
    const CvAgValueListManager& listPool() const { return listPool_; }

  protected:
    // The text after the group in a KEY_TRACE line.
    virtual RWEString traceValue(const CvValue& value) const;
    // Adds a routed row's value to its run's list (kept there for processValues).
    virtual void addValue(CvAgValueList& list, CvValue&& value);
    // The same for a VALUE that is a plain INT or DOUBLE cell of the row itself, read
    // without a value body: `kind` Null, Int (`i`) or Double (`d`). By default boxed and
    // given to addValue.
    virtual void addNumber(CvAgValueList& list, CvScalar::Kind kind, int i, double d);

  private:
    // One (group, column) run of the block, with what orders it: the first 8 key bytes
    // (big-endian, zero padded) and the key length decide most comparisons without reading
    // the key; the routing order of the run's first row breaks ties. `value` holds the key,
    // `list` the run's values in routing order.
    struct SortEntry {
        uint64_t prefix;
        uint32_t length;
        uint32_t sequence;
        const CvColumn* column;
        CvAgObjectValue* value;
        CvAgValueList* list;
        size_t hash;
    };
    static bool before(const SortEntry& a, const SortEntry& b);
    // The run of (group, column), made on its first row.
    SortEntry& runOf(std::string_view group, CvColumn* column, uint32_t sequence);
    // The run of an INT group of the one routed column, found by the number (numberSlots_)
    // and made through runOf, with the number's text, on its first row.
    SortEntry& runOfNumber(int group, CvColumn* column, uint32_t sequence);

    CvAgObjectValueManager objectPool_{512};
    CvAgValueListManager listPool_{256};
    std::vector<SortEntry> routed_;
    // Open addressing over routed_: index + 1, 0 for a free slot; a power of two long.
    std::vector<uint32_t> slots_;
    // Open addressing from an INT group to its run: the number in the high 32 bits, the
    // index into routed_ + 1 in the low ones, 0 for a free slot; a power of two long.
    std::vector<uint64_t> numberSlots_;
    size_t numbers_ = 0;
    RWOrdered lists_;
};

class CvAgCountActionDef : public CvAgSimpleActionDef {
  public:
    explicit CvAgCountActionDef(CvAgColDef* column) : CvAgSimpleActionDef(column, 0) {}
    ~CvAgCountActionDef() override;
    void processValues(CvPackage* data, CvAgPackage* result, CvAgColumnMap* map,
                       RWIterator& lists) override;

  protected:
    RWEString traceValue(const CvValue& value) const override;
    // A count keeps no values: only the adds are counted.
    void addValue(CvAgValueList& list, CvValue&& value) override;
    void addNumber(CvAgValueList& list, CvScalar::Kind kind, int i, double d) override;
};

class CvAgSumActionDef : public CvAgSimpleActionDef {
  public:
    explicit CvAgSumActionDef(CvAgColDef* column) : CvAgSimpleActionDef(column, 1) {}
    ~CvAgSumActionDef() override;
    void processValues(CvPackage* data, CvAgPackage* result, CvAgColumnMap* map,
                       RWIterator& lists) override;

  protected:
    // Folds the value into the list's running sum in routing order instead of keeping it.
    void addValue(CvAgValueList& list, CvValue&& value) override;
    void addNumber(CvAgValueList& list, CvScalar::Kind kind, int i, double d) override;
};

// Keeps the extreme value of the column's type: the largest with `max`, else the smallest;
// ties keep the cell.
class CvAgExtremeActionDef : public CvAgSimpleActionDef {
  public:
    CvAgExtremeActionDef(CvAgColDef* column, bool max)
        : CvAgSimpleActionDef(column, 1), max_(max) {}
    ~CvAgExtremeActionDef() override;
    void processValues(CvPackage* data, CvAgPackage* result, CvAgColumnMap* map,
                       RWIterator& lists) override;
    bool isMax() const { return max_; }

  protected:
    // Keeps the numbers (nulls only counted), compared in processValues in the order and
    // with the comparisons the kept values would get; for an INT result column INT numbers
    // keep only their best.
    void addNumber(CvAgValueList& list, CvScalar::Kind kind, int i, double d) override;

  private:
    // processValues for a list of numbers.
    void processNumbers(CvAgValueList& list);
    // processValues for a list's best INT number: the cell compared with it once.
    void processBest(CvAgValueList& list);
    bool max_;
};

class CvAgMaxActionDef : public CvAgExtremeActionDef {
  public:
    explicit CvAgMaxActionDef(CvAgColDef* column) : CvAgExtremeActionDef(column, true) {}
    ~CvAgMaxActionDef() override;
};

class CvAgMinActionDef : public CvAgExtremeActionDef {
  public:
    explicit CvAgMinActionDef(CvAgColDef* column) : CvAgExtremeActionDef(column, false) {}
    ~CvAgMinActionDef() override;
};

class CvAgCountUniqueActionDef : public CvAgGroupedValueActionDef {
  public:
    explicit CvAgCountUniqueActionDef(CvAgColDef* column);
    ~CvAgCountUniqueActionDef() override;

    // Adds the distinct (column, group, value) triples of the block, as literal copies.
    void aggregate(CvPackage* data, CvAgPackage* result, CvAgColumnMap* map, CvAgBlockResult block,
                   CvObjectList* objects, CvExpState* state) override;
    // Writes each (column, group)'s count of distinct values; `seen` is kept.
    void finishedAggregation(CvAgPackage* result) override;
    size_t distinctTriples() const { return seen_.entries(); }

  private:
    RWEResizeHashTable seen_{61, 2};
    CvAgValuePair probe_;
};

class CvAgSilentRetriesActionDef : public CvAgGroupedValueActionDef {
  public:
    explicit CvAgSilentRetriesActionDef(CvAgColDef* column);
    ~CvAgSilentRetriesActionDef() override;

    // Walks the rows in order, crediting each repeat of a remembered failure to the
    // default column; the remembered failures carry over to the next block.
    void aggregate(CvPackage* data, CvAgPackage* result, CvAgColumnMap* map, CvAgBlockResult block,
                   CvObjectList* objects, CvExpState* state) override;
    void collectDetails(CvAgColDef* column, CvAgDefVisitor& visitor, int filtered) override;
    size_t rememberedFailures() const { return lastFailure_.entries(); }

    static const char* const failedAccessText;
    static const char* const mobileText;
    static const char* const dialedDigitsText;
    static const char* const accessTimeText;
    static const char* const entryTypeText;

  private:
    RWEResizeHashTable lastFailure_{61, 2};
    CvAgCDLFailureManager failurePool_{500};
    CvAgCDLFailure probe_;
};
