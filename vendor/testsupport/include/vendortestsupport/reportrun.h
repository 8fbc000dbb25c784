// Runs one configuration report as the report program does: first, in a transaction of
// its own, the scratch table filled for the scenario and the base entity "ECP"; then, in
// the report's own TransactionQuery on its connection, configure with the task row's
// report information, generate, populateSteeringData, the steering data written to a
// "SteeringFile" stream, commit.
#pragma once

#include <memory>
#include <string>

class HarnexConfigReport;
class HarnexReportInfo;
class ReportDataManager;
class XMLQueryInterface;

namespace tvtest {

// The names of a fixture task row; the other columns keep plain values.
struct TaskNames {
    std::string reportFolder = "Config Reports";
    std::string reportName = "Nightly";
    std::string templateName;
    std::string scenarioFolder = "Scenarios";
    std::string scenarioName = "Network";
    std::string scenarioId = "1";
    int templateId = 5;
};

// The 37 '|'-separated columns of a task row in the order of the task query.
std::string taskRowText(const TaskNames& names);
// The report information built from such a row (as a DATASET.DATA.OBJECT element).
std::unique_ptr<HarnexReportInfo> taskInfo(const TaskNames& names);

struct ReportRun {
    std::string steeringPath;  // the steering file
    std::string steeringText;  // its lines as written
};

// Exceptions of the report pass out; the transaction is then rolled back.
ReportRun runReport(HarnexConfigReport& report, ReportDataManager& dataManager,
                    XMLQueryInterface& connection, HarnexReportInfo& info);

}  // namespace tvtest
