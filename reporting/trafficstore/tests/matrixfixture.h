// A matrix manager for the tests: its time table knows the time-stamp ids 5, 7 and 9.
#pragma once

#include "trafficgrid/trafficgrid.h"

class TestMatrixManager : public MatrixGatewayManager {
  public:
    TestMatrixManager() {
        for (int id : {5, 7, 9}) _table.add(id);
    }
    void compareTstamp(CvCompareTstamp*) override {}
    void timeTable(CvTimeTable*) override {}
    int trafficMatrixIsEqual(CvTstampId* a, CvTstampId* b) const override {
        return _order.compare(a, b) == 0;
    }
    int trafficMatrixCompareTo(CvTstampId* a, CvTstampId* b) const override {
        ++comparisons;
        return _order.compare(a, b);
    }
    CvTstampId* findTstampId(int id) override { return _table.get(id); }

    mutable long comparisons = 0;

  private:
    CvTimeTable _table;
    CvCompareTstamp _order;
};
