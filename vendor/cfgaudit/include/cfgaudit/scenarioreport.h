// HarnexScenarioReport: the base of the scenario configuration reports. It copies the task's
// names at configure, writes the four-line scenario header and the control-information
// section of a sheet, and writes query answers as tab-separated data rows through the field
// rules of each FIELD definition.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "cfgauditbase/harnexconfigreport.h"
#include "kitext/rwestring.h"

class RWOrdered;

class HarnexScenarioReport : public HarnexConfigReport {
  public:
    HarnexScenarioReport(const RWEString& name, XMLQueryInterface& connection,
                         ReportDataManager& dataManager, LogUser& log);
    ~HarnexScenarioReport() override;

    void configure(HarnexReportInfo& info) override;
    void populateSteeringData(HarnexSteeringData& steering) override;  // RunMacro 1
    void preBuild() override;   // buildScenarioTable, generateHeader
    void postBuild() override;  // generateControlInfo, then the write check
    // Value `index` of the row shaped by the field's Source, NullValue, Quote, finalFormat
    // and Type. 0 for a NameMap field, else 1.
    int getXMLValue(RWEString& value, CvXMLElement* field, RWEStringCollection& row, int index,
                    int, RWEString&) override;

    virtual void buildScenarioTable();  // nothing
    virtual void generateHeader();
    virtual void generateControlInfo();
    // Fields first .. first+count-1 of the row (count -1: to the end), tab-separated by
    // position, no line end.
    virtual void outputXmlFields(CvXMLElement* query, RWEStringCollection& row, int first,
                                 int count);

    // printf into at most 1023 characters, to the current stream; a cut text still holds
    // every line end of the whole text.
    void headerAdd(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Header lines 1 to 4: title and run time, report and scenario names, and the label
    // followed by the ECP details text.
    void writeTitleLines(const char* detailsLabel, const RWEString& details);
    // "<ecp>:<load time>" per scenario ECP by ascending local key, three blanks between;
    // all load times from one "ScenarioReportEcpLoadTimes" statement (instance id and time
    // per row) where the query set has it, else one "ScenarioReportEcpLoadTime" each.
    RWEString getEcpScenarioDetails(bool useFullKey);
    // The definition from the query set, null when the set has none of that name.
    const CvXMLElement* optionalQuery(const RWEString& name);
    // Throws "No Channel Set Plans defined" when ChannelSetBands answers no row.
    void checkChannelSets();
    RWEString getEntity(CvXMLElement* query);
    // The fields whose Source is not exactly "Scenario".
    int numOutputColumns(RWOrdered& fields);
    // One line per answer row to the current stream; NumIndRows and the answer take the
    // row count.
    int outputQuery(CvXMLElement* query, std::ostream& stream);
    int outputQueryByName(RWEString name, std::ostream& stream);

    int PageOrient = 2;
    int NumIndCols = 0;
    int NumIndRows = 0;
    int CR_RptHeaderStart = 1;
    int CR_RptHeaderEnd = 1;
    int CR_ColHeaderStart = 3;
    int CR_ColHeaderEnd = 4;
    int CR_DataRowStart = 5;
    int CR_DataColStart = 1;
    RWEString reportFolder;
    RWEString reportName;
    RWEString templateName;
    RWEString scenarioFolder;
    RWEString scenarioName;

  private:
    // A FIELD definition's attributes, read once per outputQuery call.
    struct FieldRule {
        CvXMLElement* field;
        bool output;
        RWEString quote, source, type, name, nullValue;
    };
    using FieldRules = std::shared_ptr<const std::vector<FieldRule>>;
    static FieldRules rulesOf(CvXMLElement* query);
    // The rules of the query that outputQuery is writing (null outside it); a nested
    // outputQuery sets its own and gives these back when it ends.
    FieldRules _rules;
    CvXMLElement* _rulesFor = nullptr;
};
