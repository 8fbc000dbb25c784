// HarnexMultiSheetScenarioReport: the base of the audits that write one sheet per finding.
// preBuild runs the audit's procedure for the scenario's active System and counts its
// result; each sheet gets the scenario header with per-ECP population and finding counts
// and its own closed control section; the steering data names up to ten sheets.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "cfgaudit/scenarioreport.h"
#include "kit/collectable.h"
#include "kit/collections.h"

// A sort entry: an int key and a string it does not own; ascending by key.
class IntSortString : public RWCollectable {
  public:
    IntSortString(int key, RWCollectableString* item) : _key(key), _item(item) {}
    // Three-way on the keys: a difference of two ints can overflow.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    int key() const { return _key; }
    RWCollectableString* item() const { return _item; }

  private:
    int _key;
    RWCollectableString* _item;
};

class HarnexMultiSheetScenarioReport : public HarnexScenarioReport {
  public:
    HarnexMultiSheetScenarioReport(const RWEString& name, XMLQueryInterface& connection,
                                   ReportDataManager& dataManager, LogUser& log);
    ~HarnexMultiSheetScenarioReport() override;

    void configure(HarnexReportInfo& info) override;
    void generate() override;
    void populateSteeringData(HarnexSteeringData& steering) override;
    void preBuild() override;
    // Nothing: each sheet's write check runs in generateControlInfo.
    void postBuild() override;
    void buildScenarioTable() override;  // nothing
    void generateHeader() override;
    // The section, the three NA_ColHeader lines, the closing marker; then the sheet is
    // flushed and checked.
    void generateControlInfo() override;

    virtual std::ostream& newStream();
    virtual RWEString nameForFileIndex(int index);
    virtual int checkTotalRecords(RWEString noRecordsText, int rows);
    virtual RWEString procedureName() = 0;
    virtual RWEString procedureResultName() = 0;
    // The first field of the count query's first row; 0 without a row.
    virtual int procedureResultRows();
    virtual int generateSummaryReport(RWEString summaryQueryName);
    virtual RWEString emptyErrorMessage() = 0;

    RWEString populationLabel;
    int populationTotal = 0;
    RWEString findingLabel;
    RWEString populationTable;
    RWEString findingTable;
    int findingTotal = 0;
    RWOrdered sheetFiles;  // RWCollectableInt handles, owned
    RWEString sheetTitle;
    int colHeader1Start = 0;
    int colHeader2Start = 0;
    int colHeader3Start = 0;

  protected:
    // The population entries of line 5 for the current populationTable ("<ECP>:<count>   "
    // each, in ECP order), counted once per table and reused by every later sheet.
    const std::vector<RWEString>& populationEntries();
    std::map<std::string, std::vector<RWEString>> _populationEntries;

  private:
    // The scenario's ECPs by ascending local id, read once from the instance table.
    void readEcpOrder();
    struct EcpEntry {
        RWEString id, localId;
    };
    std::vector<EcpEntry> _ecpOrder;
    RWEString _ecpDetails;
    bool _ecpLinesRead = false;
};
