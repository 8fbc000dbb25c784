// reportrun: the report generator's part in a report run, for the tests.
//
//   reportrun REPORT_ID DEFINITION SPOOL [DATA_SERVER [DEPEND_ENTITY]]
//
// Builds the process's traffic dictionary, configures an engine with options of its own from
// the definition DATASET file DEFINITION, runs it (determineReport) on the database of DBSID
// and DBUSER and writes the result: with SPOOL "-" the returned DATASET to standard output,
// otherwise "no result" when the run answered none (the report went to SPOOL). DATA_SERVER
// is the address of the data server that names instances ("port@host"); DEPEND_ENTITY the
// entity of the date-time data dependency. Log and trace lines go to standard error. Exit
// status 0 after a run, 1 with the failure's text on standard error.
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "dicttrans/ddmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "reportcore/reportengine.h"
#include "sysutil/loguser.h"
#include "trending/reportoptions.h"

namespace {

class RunOptions : public ReportOptions {
  public:
    RunOptions(RWEString id, RWEString spool, RWEString dataServer, RWEString depend)
        : _id(std::move(id)), _spool(std::move(spool)), _dataServer(std::move(dataServer)), _depend(std::move(depend)) {}
    RWEString reportId() const override { return _id; }
    int store() const override { return 0; }
    int fixExpressions() const override { return 0; }
    int telvoraFormat() const override { return 0; }
    int resultSocketFD() const override { return -1; }
    int trackTimes() const override { return 0; }
    int waitForDataLoadTime() const override { return 0; }
    int showBusyHourData() const override { return 0; }
    int dsTimeout() const override { return 60; }
    RWEString bhDataService() const override { return RWEString(); }
    RWEString fxDataService() const override { return _dataServer; }
    RWEString processManagerService() const override { return RWEString(); }
    RWEString bhStoreProc() const override { return RWEString(); }
    RWEString nullFiller() const override { return RWEString(); }
    RWEString entityNameForDepend() const override { return _depend; }
    RWEString spoolFile() const override { return _spool; }
    int timeAlignment() const override { return 0; }
    void checkStatus() override {}

  private:
    RWEString _id;
    RWEString _spool;
    RWEString _dataServer;
    RWEString _depend;
};

std::string fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CvException(RWEString("reportrun: cannot read the definition file ") + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

RWEString envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? RWEString(v) : RWEString();
}

int run(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::cerr << "usage: reportrun REPORT_ID DEFINITION SPOOL [DATA_SERVER [DEPEND_ENTITY]]\n";
        return 2;
    }
    const std::string definition = fileText(argv[2]);
    RunOptions options(argv[1], argv[3], argc > 4 ? argv[4] : "", argc > 5 ? argv[5] : "");
    LogUserEnv log("reportrun");
    DDManager::instance()->configure(nullptr);
    ReportEngine engine(log, options, 0, nullptr);
    engine.setDatabase(envText("DBSID").data(), envText("DBUSER").data(), "");
    engine.configureReportDef(RWEString(definition.c_str()));
    const std::unique_ptr<CvXMLElement> result(engine.determineReport(nullptr));
    if (result)
        std::cout << CvXMLio::writeToString(result.get()).data() << std::endl;
    else
        std::cout << "no result" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const CvException& e) {
        std::cerr << "reportrun: " << e.asString().data() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "reportrun: " << e.what() << "\n";
    }
    return 1;
}
