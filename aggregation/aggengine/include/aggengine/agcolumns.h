// The operator column kinds: count, count-unique, sum, minimum/maximum and silent retries.
// Each chooses its action, builds its result columns and checks its actions' value types.
// registerAggregationColumns registers one prototype of each with a column-type factory.
#pragma once

#include "aggcore/agdef.h"

// The kinds whose results are DOUBLE: the result type is set to DOUBLE before the base
// builds the columns, and the null replacement is a DOUBLE made from the text.
class CvAgDoubleColDef : public CvAgColDef {
  public:
    ~CvAgDoubleColDef() override;
    void buildResultColumns(CvPackage* result) override;
    CvValue getNullReplacement(RWEString text) override;
};

class CvAgCountColDef : public CvAgDoubleColDef {
  public:
    ~CvAgCountColDef() override;
    CvAgActionDef* createAction() override;
    CvAgColDef* clone() override { return new CvAgCountColDef; }
};

class CvAgCountUniqueColDef : public CvAgDoubleColDef {
  public:
    ~CvAgCountUniqueColDef() override;
    CvAgActionDef* createAction() override;
    CvAgColDef* clone() override { return new CvAgCountUniqueColDef; }
    virtual bool needsPostProcessing() { return true; }
};

class CvAgSumColDef : public CvAgDoubleColDef {
  public:
    ~CvAgSumColDef() override;
    CvAgActionDef* createAction() override;
    CvAgColDef* clone() override { return new CvAgSumColDef; }
    // The first type becomes the result type; every later one must be numeric.
    void checkActionTypes(RWTValOrderedVector<AttributeType> types) override;
};

class CvAgMinMaxColDef : public CvAgColDef {
  public:
    explicit CvAgMinMaxColDef(bool max) : max_(max) {}
    ~CvAgMinMaxColDef() override;
    CvAgActionDef* createAction() override;
    CvAgColDef* clone() override { return new CvAgMinMaxColDef(max_); }
    CvValue getNullReplacement(RWEString text) override;
    // Consistent types, the larger numeric code winning.
    void checkActionTypes(RWTValOrderedVector<AttributeType> types) override;
    bool isMax() const { return max_; }

  private:
    bool max_;
};

class CvAgSilentRetriesColDef : public CvAgDoubleColDef {
  public:
    ~CvAgSilentRetriesColDef() override;
    CvAgActionDef* createAction() override;
    CvAgColDef* clone() override { return new CvAgSilentRetriesColDef; }
    // One DOUBLE column named as the column, installed as the map's default column.
    void buildResultColumns(CvPackage* result) override;
    int orderedDataRequired() override { return 1; }
};

// Registers COUNT, COUNTUNIQUE, SUM, MIN, MAX and SILENTRETRIES.
void registerAggregationColumns(CvAgColDefFactory& factory);
