// HarnexReportInfo: one scheduled configuration report task, built from one row of the task
// query's answer (sqlConfigQuery, sent with the task id bound to ":id"). The collectable
// integer is the task id, so records sort and hash by task. A row whose text does not split
// into exactly 37 columns leaves the record at its defaults and not valid. Derived reports
// and the report program read the members directly.
#pragma once

#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class CvXMLElement;

enum ReportType { ENTITY_REPORT = 0, SCENARIO_REPORT = 1, MAP_REPORT = 2 };

class HarnexReportInfo : public RWCollectableInt {
  public:
    // The columns a task row holds.
    static constexpr int COLUMNS = 37;

    // Reads the row's first character data; the row is neither kept nor freed (null reads
    // as a row without data). Prints "Processed report definition." for a row of 37
    // columns, valid or not.
    explicit HarnexReportInfo(const CvXMLElement* row);
    ~HarnexReportInfo() override;

    // The task query, with its one placeholder ":id" for the task id.
    static RWEString sqlConfigQuery();

    int isValid() const { return valid; }
    int taskId() const { return value(); }
    void setActiveInstance(int instanceId, int series) {
        activeInstance = instanceId;
        activeSeries = series;
    }
    int activeInstanceId() const { return activeInstance; }
    // By template id: 100 and below scenario, 101 to 199 entity, 200 and above map.
    ReportType getReportType() const;

    int valid = 0;
    int reportTypeId = -1;
    int chanSetPlanId = -1;
    RWEString fileName;
    RWEString reportName;
    RWEString reportTypeText;
    int templateId = 0;
    RWEString templateType;
    int entityId = -1;
    RWEString templateName;
    RWEString templateCategory;
    RWEString entityName;
    RWEString scenarioId;
    int scenarioQueryId = -1;
    RWEString orientation;
    RWEString scalingType;
    double reductionRatio = 0;
    int pagesWide = 0;
    int pagesTall = 0;
    RWEString userMacro;
    int toDisplay = 0;
    int toPrinter = 0;
    int toFile = 0;
    int activeSeries = -1;
    int fileFormat = 0;
    int activeInstance = -1;
    RWEString directory;
    RWEString scenarioFolder;
    RWEString scenarioName;
    RWEString reportFolder;
    RWEString userName;
    RWTime jobTime{0UL};  // invalid until a row gives it
    int channelNumber = 0;
    RWEString domainScenarioId;
    int domainScenarioQueryId = -1;
    double mapRadiusScale = 0;
    int testChannels = 0;
    int equippedOnly = 0;
    int userId = 0;

  private:
    void fill(const CvXMLElement* row);
};
