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
    std::vector<std::string> c(HarnexReportInfo::COLUMNS);
    c[0] = "501";  // task id
    c[1] = "3";
    c[2] = "-1";
    c[3] = "out.xls";
    c[4] = n.reportName;
    c[5] = "Configuration";
    c[6] = std::to_string(n.templateId);
    c[7] = n.templateName;
    c[8] = "Config";
    c[9] = "S";
    c[12] = n.scenarioId;
    c[13] = "-1";
    c[14] = "Landscape";
    c[22] = "/tmp";
    c[23] = n.scenarioFolder;
    c[24] = n.scenarioName;
    c[25] = n.reportFolder;
    c[27] = "tester";
    c[33] = "n";
    c[34] = "n";
    std::string row;
    for (size_t i = 0; i < c.size(); ++i) row += (i ? "|" : "") + c[i];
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
