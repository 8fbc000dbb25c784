#include "cfgauditbase/harnexreportinfo.h"

#include <cstdlib>
#include <iostream>
#include <vector>

#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/getdate.h"
#include "kitext/stringcollection.h"
#include "tracelog/trace.h"

namespace {

// The data server writes the column separator inside a value as DEL.
constexpr char kSeparator = '|';
constexpr char kDel = '\177';

const char* const kJobTimeFormat = "%Y-%m-%d %H:%M:%S";

// Not empty and not "n" in either case: "Y", "y", "yes" and even "no" are true.
int flag(const RWEString& text) {
    return !text.isNull() && text != "n" && text != "N" ? 1 : 0;
}

int toInt(const RWEString& text) {
    return rwLeadingInt(text.data());
}

}  // namespace

HarnexReportInfo::HarnexReportInfo(const CvXMLElement* row)
    : RWCollectableInt(-1), domainScenarioId(RWEString(-1, RWEString::formatInt)) {
    fill(row);
}

HarnexReportInfo::~HarnexReportInfo() = default;

void HarnexReportInfo::fill(const CvXMLElement* row) {
    const CvXMLCharacterData* data = row ? row->getCharacterData() : nullptr;
    if (!data) return;
    RWEStringCollection items;
    if (items.split(data->getData(), RWEStringCollection::stripTrailing, kSeparator) != COLUMNS)
        return;
    std::vector<RWEString> c;
    c.reserve(COLUMNS);
    for (int i = 0; i < COLUMNS; ++i) c.push_back(RWEString(items(i)).transpose(kDel, kSeparator));

    value(toInt(c[0]));
    reportTypeId = toInt(c[1]);
    chanSetPlanId = toInt(c[2]);
    fileName = c[3];
    reportName = c[4];
    reportTypeText = c[5];
    templateId = toInt(c[6]);
    templateName = c[7];
    templateCategory = c[8];
    templateType = c[9];
    if (!c[10].isNull()) entityId = toInt(c[10]);
    entityName = c[11];
    scenarioId = c[12];
    scenarioQueryId = toInt(c[13]);
    orientation = c[14];
    scalingType = c[15];
    reductionRatio = std::atof(c[16].data());
    pagesWide = toInt(c[17]);
    pagesTall = toInt(c[18]);
    toDisplay = toInt(c[19]);
    toPrinter = toInt(c[20]);
    toFile = toInt(c[21]);
    directory = c[22];
    scenarioFolder = c[23];
    scenarioName = c[24];
    reportFolder = c[25];
    fileFormat = toInt(c[26]);
    userName = c[27];
    jobTime = GetDate(c[28].data(), kJobTimeFormat).time();
    channelNumber = toInt(c[29]);
    if (!c[30].isNull()) domainScenarioId = c[30];
    if (!c[31].isNull()) domainScenarioQueryId = toInt(c[31]);
    mapRadiusScale = std::atof(c[32].data());
    testChannels = flag(c[33]);
    equippedOnly = flag(c[34]);
    userId = toInt(c[35]);
    userMacro = c[36].isNull() ? RWEString("None") : c[36];

    valid = taskId() != -1 ? 1 : 0;

    RWMutexLock::LockGuard hold(CvOutputStreamLock::lock());
    std::cout << "Processed report definition." << std::endl;
}

ReportType HarnexReportInfo::getReportType() const {
    if (templateId <= 100) return SCENARIO_REPORT;
    if (templateId < 200) return ENTITY_REPORT;
    return MAP_REPORT;
}

// The Oracle outer joins are LEFT JOINs (page set-up, template entity, domain scenario);
// the other conditions join in a chain whose conditions name only tables joined before.
RWEString HarnexReportInfo::sqlConfigQuery() {
    return " select RG_TaskList.id, RG_TaskList.reportTypeId, RG_TaskList.chanSetPlanId,"
           " RG_TaskList.FileName, RG_TaskList.reportName, RG_TaskList.reportType,"
           " PM_CfgTpl.Id, PM_CfgTpl.Name, PM_CfgTpl.Category, PM_CfgTpl.Type,"
           " CVN_Entity.Entity_Id, CVN_Entity.Entity_Name, PM_Scenario.id, PM_Scenario.query_id,"
           " PM_PageSetup.Orientation, PM_PageSetup.ScalingType, PM_PageSetup.ReductionRatio,"
           " PM_PageSetup.PagesWide, PM_PageSetup.PagesTall,"
           " decode(PM_Destination.ToDisplay, 'Y', 1, 0),"
           " decode(PM_Destination.ToPrinter, 'Y', 1, 0),"
           " decode(PM_Destination.ToFile, 'Y', 1, 0),"
           " PM_Destination.Directory, PM_Folder.name, PM_Scenario.NAME, report_folder.Name,"
           " PM_FileFormat.FileFormat, PM_User.Name,"
           " to_char(Active_Job.Job_Time, 'YYYY-MM-DD HH24:MI:SS'),"
           " PM_Report.ChannelNumber, domainScenario.id, domainScenario.Query_ID,"
           " PM_Report.MapRadiusScale, PM_Report.TestChannels, PM_Report.EquippedOnly,"
           " PM_User.Id, PM_PageSetup.UserMacro"
           " from Active_task"
           " JOIN rg_tasklist ON RG_Tasklist.id = Active_Task.task_id"
           " JOIN active_job ON RG_Tasklist.jobid = active_job.job_id"
           " JOIN RG_JobList ON RG_JobList.Id = Active_Job.Job_Id"
           " JOIN PM_Scenario ON PM_Scenario.id = RG_Tasklist.scenarioId"
           " JOIN PM_Destination ON PM_Destination.id = RG_Tasklist.destinationId"
           " JOIN PM_CfgTpl ON PM_CfgTpl.id = RG_Tasklist.templateId"
           " LEFT JOIN PM_PageSetup ON PM_Pagesetup.id = RG_Tasklist.pageSetupId"
           " JOIN PM_FileFormat ON PM_Destination.FormatId = PM_FileFormat.Id"
           " LEFT JOIN CVN_Entity ON CVN_Entity.Entity_id = PM_CfgTpl.Entity_id"
           " JOIN PM_Folder ON PM_Scenario.folderID = PM_Folder.id"
           " JOIN PM_User ON PM_User.Id = RG_JobList.ScheduleUserId"
           " JOIN PM_Report ON Active_Task.SCHED_TASK_FK = PM_Report.id"
           " JOIN PM_Folder report_folder ON PM_Report.folderID = report_folder.id"
           " LEFT JOIN PM_Scenario domainScenario ON domainScenario.id = PM_Report.DomainScenarioID"
           " where RG_Tasklist.id = :id";
}
