#include "vendortestsupport/reportrun.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/steeringdata.h"
#include "domtree/xmlelement.h"
#include "qiface/transactionquery.h"

namespace tvtest {

std::string taskRowText(const TaskNames& n) {
    // Task id 501; the columns of the task query in order.
    const std::vector<std::string> c = {
        "501", "3", "-1", "out.xls", n.reportName, "Configuration",
        std::to_string(n.templateId), n.templateName, "Config", "S", "", "", n.scenarioId, "-1",
        "Landscape", "", "", "", "", "", "", "", "/tmp", n.scenarioFolder, n.scenarioName,
        n.reportFolder, "", "tester", "", "", "", "", "", "n", "n", "", ""};
    std::string row;
    for (size_t i = 0; i < c.size(); ++i) {
        if (i) row += '|';
        row += c[i];
    }
    return row;
}

std::unique_ptr<HarnexReportInfo> taskInfo(const TaskNames& names) {
    CvXMLElement row(nullptr, "OBJECT");
    row.appendCharacterData(taskRowText(names).c_str());
    return std::make_unique<HarnexReportInfo>(&row);
}

ReportRun runReport(HarnexConfigReport& report, ReportDataManager& dm,
                    XMLQueryInterface& connection, HarnexReportInfo& info) {
    {
        TransactionQuery fetch(connection, 0);
        dm.populateScenarioInstanceTable(info.scenarioId, "ECP");
        fetch.commit();
    }
    TransactionQuery transaction(connection, 0);
    report.configure(info);
    report.generate();
    HarnexSteeringData steering;
    report.populateSteeringData(steering);
    const int handle = dm.openDataStream("SteeringFile");
    std::ostream& os = dm.stream(handle);
    steering.write(os);
    os.flush();
    transaction.commit();
    ReportRun run;
    run.steeringPath = dm.streamFilename(handle).str();
    std::ifstream in(run.steeringPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.steeringText = text.str();
    return run;
}

}  // namespace tvtest
