// N-highest hours: NHighDeterminer records, for every object whose hour is one of its
// instance's ranked busiest hours, a busy-hour record with that rank's value and the
// object's own value; ReportDetailNHigh prints N ranked rows and an average row per instance
// and a totals row.
#pragma once

#include <memory>
#include <vector>

#include "kitext/timeaggregation.h"
#include "reportcore/busyhourdeterminer.h"
#include "reportctl/reportdetail.h"

class BHInstance;
class CvInstanceFinder;

class NHighDeterminer : public BHExpressions {
  public:
    // The gateway and the builder are not owned.
    NHighDeterminer(CvGateway* gateway, BusyHourDeterminerDef def, BHBuilder* builder,
                    const RWEString& validityText, int dayFlag, int withLabel);
    ~NHighDeterminer() override;

    // The key expressions, then "reportName(instance_id)" when records are labelled.
    void createKeyExpressions(FilterableCollection* collection) override;
    // 1. CvException for a null manager, collection or context.
    int collate(BHInstanceManager* ranked, FilterableCollection* collection,
                const RWEString& valueText, CvInstanceFinder* finder, BasicEvaluationContext* context);

  private:
    BusyHourDeterminerDef _determinerDef;
    CvGateway* _gateway;
    std::unique_ptr<CvExpression> _labelExpression;
    BHBuilder* _builder;
    int _withLabel;
    int _dayFlag;
};

class ReportDetailNHigh : public ReportDetail {
  public:
    // Owns the manager.
    ReportDetailNHigh(BHInstanceManager* manager, int hoursPerInstance, int firstOrder, double total,
                      CvTimeAggregation aggregation, int showTime, double confidenceFactor);
    ~ReportDetailNHigh() override;

    RWEString columnHeadings(int line) override;
    int rows() override;
    int columnCount() override;
    int writeData(std::ostream& out) override;
    int writeVellEntityList(std::ostream& out) override;
    int writeVellData(std::ostream& out) override;
    ReportLineOffset lineOffset(int line) override;
    RWEString reportLabel() override;
    RWEString highlightByLine() override;
    RWEString nameAndLabel() override;
    RWEString row(int i) override;
    RWEString totalRow() override;
    int hasTotalRow() override;
    RWEString controlData(int line) override;
    // The share of the total in percent; "-" when the total is 0.
    RWEString pcOfTotal(double value) const;
    // N, the rows per instance, and the first rank shown.
    int hoursPerInstance() const { return _hoursPerInstance; }
    int firstOrder() const { return _firstOrder; }

  private:
    int write(std::ostream& out, bool leadingSeparator);

    std::unique_ptr<BHInstanceManager> _instanceManager;
    std::vector<BHInstance*> _instances;
    int _hoursPerInstance;
    int _firstOrder;
    double _total;
    CvTimeAggregation _aggregation;
    int _showTime;
};
