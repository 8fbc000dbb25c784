#include "reportfn/reportfunctionaccess.h"


#include "formula/functionnode.h"
#include "reportfn/reportfunctions.h"

ReportFunctionAccess::~ReportFunctionAccess() = default;

namespace {

using Op = CvExpReportFunctionNode::Op;

struct ReportFunction {
    const char* name;
    Op op;
    int args;
    AttributeType type;
    const char* signature;
    const char* description;
};

// The report functions and the operation of ReportFunctionAccess each one calls.
const ReportFunction reportFunctions[] = {
    {"daysInReport", Op::DaysInReport, 0, INT, "daysInReport()", "days in the report"},
    {"reportName", Op::ReportName, 1, STRING, "reportName(instance_id)",
     "the report name of the instance"},
    {"isoWeekDate", Op::IsoWeekDate, 1, STRING, "isoWeekDate(date)", "the ISO week of a date"},
    {"rgSubKey", Op::RgSubKey, 2, STRING, "rgSubKey(instance_id, K)",
     "sub-key K of the instance"},
    {"instanceName", Op::InstanceName, 1, STRING, "instanceName(instance_id)",
     "the name of the instance"},
    {"instanceLabel", Op::InstanceLabel, 1, STRING, "instanceLabel(instance_id)",
     "the label of the instance"},
    {"instanceFDN", Op::InstanceFDN, 1, STRING, "instanceFDN(instance_id)",
     "the fully distinguished name of the instance"},
    {"scenarioInstance", Op::ScenarioInstance, 1, INT, "scenarioInstance(instance_id)",
     "the scenario instance of the instance"},
    {"numPeriods", Op::NumPeriods, 1, DOUBLE, "numPeriods(frequency_id)",
     "periods of the frequency in the report"},
    {"isValidExpression", Op::IsValidExpression, 1, STRING, "isValidExpression(id)",
     "the validity text of an expression"},
    {"forecastPABH", Op::ForecastPABH, 3, DOUBLE, "forecastPABH(instance_id, time, days)",
     "forecast peak average busy hour"},
    {"forecastDimension", Op::ForecastDimension, 2, DOUBLE,
     "forecastDimension(instance_id, time)", "forecast dimension"},
    {"forecastGrowth", Op::ForecastGrowth, 1, DOUBLE, "forecastGrowth(instance_id)",
     "forecast growth"},
    {"forecastCorrelation", Op::ForecastCorrelation, 1, DOUBLE,
     "forecastCorrelation(instance_id)", "forecast correlation"},
    {"forecastSamples", Op::ForecastSamples, 1, INT, "forecastSamples(instance_id)",
     "forecast samples"},
    {"forecastBusyHour", Op::ForecastBusyHour, 2, DOUBLE, "forecastBusyHour(instance_id, time)",
     "forecast busy hour"},
    {"forecastThreshold", Op::ForecastThreshold, 0, DOUBLE, "forecastThreshold()",
     "forecast threshold"},
    {"forecastCorrelationThreshold", Op::ForecastCorrelationThreshold, 0, DOUBLE,
     "forecastCorrelationThreshold()", "forecast correlation threshold"},
    {"forecastCurrentThreshold", Op::ForecastCurrentThreshold, 0, DOUBLE,
     "forecastCurrentThreshold()", "forecast current threshold"},
    {"forecastFinalThreshold", Op::ForecastFinalThreshold, 0, DOUBLE,
     "forecastFinalThreshold()", "forecast final threshold"},
    {"forecastDays", Op::ForecastDays, 1, INT, "forecastDays(instance_id)", "forecast days"},
    {"nHighBusyHour", Op::NHighBusyHour, 5, DOUBLE,
     "nHighBusyHour(time, instance_id, rank, count, value)", "N-highest busy hour"},
    {"getLimit", Op::GetLimit, 3, DOUBLE, "getLimit(entity, KCI, limit)",
     "a limit of the KCI for the object's instance_id"},
    {"getDefaultMinNumDataPoints", Op::GetDefaultMinNumDataPoints, 0, INT,
     "getDefaultMinNumDataPoints()", "default minimum of trend data points"},
};

const char* const group = "Report";

void addFunction(CvExpFunctionNode* node, const char* signature, const char* description) {
    // A name already taken keeps its function.
    if (!CvExpFunctionTable::add(node, group, signature, description)) delete node;
}

void registerReportFunctions() {
    for (const ReportFunction& f : reportFunctions)
        addFunction(new CvExpReportFunctionNode(f.name, f.op, f.args, f.type), f.signature,
                    f.description);
    addFunction(new CvExpReportTrendFunctionNode("trend", 0),
                "trend(KCI, busyHour, clusterEntity, time, days)",
                "the regression line of the object's instance_id at the time");
    addFunction(new CvExpReportTrendFunctionNode("projectTime", 1),
                "projectTime(KCI, busyHour, clusterEntity, time, days, limit)",
                "days from the time until the regression line reaches the limit");
    addFunction(new CvExpNumHoursFunctionNode(), "NUMHOURS()",
                "the hours of the object being evaluated");
}

}  // namespace

CvExpReportFunctionTable::CvExpReportFunctionTable() {
    CvExpFunctionTable table;  // builds the process-wide table once
    (void)table;
    // Once per process; a table emptied by tidy() and built again gets them again here.
    if (!CvExpFunctionTable::findFunction("reportName")) registerReportFunctions();
}

CvExpReportFunctionTable::~CvExpReportFunctionTable() = default;
