// The report classes of the report program's tests, entered in the report factory when the
// test build of vrq starts: "Test Sheet" (scenario), "Test Cell Sheet" (per instance) and
// "Test Map Sheet" (map; template 250 runs per instance, 251 once); "Test 1xEV Sheet" is a
// scenario report whose dependency entity is "ServiceNode". Each writes one sheet
// with the task, the active instance, its local key and its cell series, and names it as
// the steering data's CRSDataFile.
//
// VRQ_TEST_FAIL="<instance>:<what>:<message>" makes the report fail for that instance (-1:
// a report without instance) after half its sheet is written: what is "skip"
// (CvSkipReportException), "series<n>" (CvUnsupportedCellSeriesException for series n),
// "message" (ReportMessageException), "prebuild" (the same with the context "PREBUILD") or
// "plain" (CvException). VRQ_TEST_HOLD="<instance>:<path>" makes the report of that instance
// wait, after the sheet's first lines, until the file exists. With VRQ_TEST_NAMES set a
// report of an instance adds the instance's name and label, as the program answers them.
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/reportexceptions.h"
#include "cfgauditbase/steeringdata.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/smartptr.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "vendorconfig/harnexreportfactory.h"
#include "vendormap/harnexmapreport.h"

namespace {

class TestSheetReport : public HarnexConfigReport {
  public:
    TestSheetReport(const RWEString& name, XMLQueryInterface& connection, ReportDataManager& dm, LogUser& log)
        : HarnexConfigReport(name, connection, dm, log) {}

    void configure(HarnexReportInfo& task) override {
        _task = task.taskId();
        _instance = task.activeInstanceId();
        _series = task.activeSeries;
        _scenarioId = task.scenarioId;
    }

    void buildReport() override {
        _sheet = dataManager().openDataStream("Sheet");
        std::ostream& os = stream(_sheet);
        os << "Task\t" << _task << "\n" << "Instance\t" << _instance << "\n";
        os.flush();
        hold();
        fail();
        RWEString local;
        if (_instance >= 0) {
            // A statement of the report's own on the task's connection.
            SmartPtr<CvXMLElement> reply =
                xmlResult("select localkey from cvn_instance_context where instance_id = " + RWEString(_instance));
            const RWOrdered rows = reply ? reply->getNamedElements(DATA_PATH) : RWOrdered();
            if (rows.entries()) local = static_cast<CvXMLElement*>(rows.at(0))->getCharacterDataString();
        }
        os << "Local\t" << local << "\n" << "Series\t" << _series << "\n" << "Scenario\t" << _scenarioId << "\n";
        if (_instance >= 0 && std::getenv("VRQ_TEST_NAMES"))
            os << "Name\t" << dataManager().instanceName(_instance) << "\n"
               << "Label\t" << dataManager().instanceLabel(_instance) << "\n";
        os.flush();
    }

    void populateSteeringData(HarnexSteeringData& steering) override {
        steering.CRSDataFile(dataManager().streamFilename(_sheet));
        steering.PFTemplateName("TestSheet.xlt");
    }

  private:
    void hold() const {
        const char* spec = std::getenv("VRQ_TEST_HOLD");
        if (!spec) return;
        const std::string text(spec);
        const size_t colon = text.find(':');
        if (colon == std::string::npos || std::atoi(text.substr(0, colon).c_str()) != _instance) return;
        const char* path = spec + colon + 1;
        // Bounded: the test signals or creates the file long before.
        for (int i = 0; i < 6000 && ::access(path, F_OK) != 0; ++i) ::usleep(10000);
    }

    void fail() const {
        const char* spec = std::getenv("VRQ_TEST_FAIL");
        if (!spec) return;
        const std::string text(spec);
        const size_t first = text.find(':');
        const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
        if (second == std::string::npos) return;
        if (std::atoi(text.substr(0, first).c_str()) != _instance) return;
        const std::string what = text.substr(first + 1, second - first - 1);
        const RWCString message(text.substr(second + 1).c_str());
        if (what == "skip") throw CvSkipReportException(message);
        if (what.rfind("series", 0) == 0)
            throw CvUnsupportedCellSeriesException(std::atoi(what.substr(6).c_str()), message);
        if (what == "message") throw ReportMessageException(message);
        if (what == "prebuild") {
            ReportMessageException e(message);
            e.context("PREBUILD");
            throw e;
        }
        throw CvException(message);
    }

    int _task = -1;
    int _instance = -1;
    int _series = -1;
    int _sheet = -1;
};

HarnexConfigReport* makeSheet(const RWEString& name, int, XMLQueryInterface& connection, ReportDataManager& dm,
                              LogUser& log) {
    return new TestSheetReport(name, connection, dm, log);
}

const bool entered = [] {
    HarnexReportFactory::registerReport({"Test Sheet", "TestSheet", 0, 1, makeSheet});
    HarnexReportFactory::registerReport({"Test 1xEV Sheet", "TestSheet", 0, 1, makeSheet});
    HarnexReportFactory::registerReport({"Test Cell Sheet", "TestSheet", 0, 0, makeSheet});
    HarnexReportFactory::registerReport({"Test Map Sheet", "TestSheet", 0, 2, makeSheet});
    HarnexMapReport::registerTemplate(250, HarnexMapReport::cdmaLAF, 1);
    HarnexMapReport::registerTemplate(251, HarnexMapReport::cdmaLAF, 0);
    return true;
}();

}  // namespace
