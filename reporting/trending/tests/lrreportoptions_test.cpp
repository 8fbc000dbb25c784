// The options of the nested trending run, with and without its definition, and the
// named variables the library registers when it loads.
#include "trending/lrreportoptions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "reportdefs/reportdef.h"
#include "testing/logsink.h"
#include "tracelog/namedvar.h"

namespace {

class TaskDef : public ReportDef {
  public:
    explicit TaskDef(LogUser& log) : ReportDef(log, "42") {
        setTaskData("task.log", "-", "7001@pmhost", "7002@fxhost", 900, 1234, 0, 15, "Cell");
        _busyHourDS = "7003@bhhost";
        _store = 1;
        _waitForDataLoadTime = 15;
    }
};

std::string localService() {
    char host[256] = {};
    EXPECT_EQ(0, gethostname(host, sizeof host - 1));
    return std::string("6444@") + host;
}

TEST(LRReportOptions, AnswersFromTheDefinitionOrFixedDefaults) {
    tvtest::SinkCapture log;
    TaskDef def(log);
    const std::string local = localService();
    struct Case {
        const char* name;
        ReportDef* def;
        int dsTimeout;
        std::string bh, fx, pm, depend, spool;
        int timeAlignment;
    } cases[] = {
        {"with definition", &def, 1234, "7003@bhhost", "7002@fxhost", "7001@pmhost", "Cell", "-", 900},
        {"without definition", nullptr, 600, local, local, local, "System", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LRReportOptions o(c.def, "42");
        EXPECT_STREQ("42", o.reportId().data());
        EXPECT_EQ(c.dsTimeout, o.dsTimeout());
        EXPECT_EQ(c.bh, o.bhDataService().data());
        EXPECT_EQ(c.fx, o.fxDataService().data());
        EXPECT_EQ(c.pm, o.processManagerService().data());
        EXPECT_EQ(c.depend, o.entityNameForDepend().data());
        EXPECT_EQ(c.spool, o.spoolFile().data());
        EXPECT_EQ(c.timeAlignment, o.timeAlignment());
        // Fixed whatever the definition says.
        EXPECT_EQ(720, o.waitForDataLoadTime());
        EXPECT_EQ(0, o.store());
        EXPECT_EQ(0, o.showBusyHourData());
        EXPECT_EQ(-1, o.resultSocketFD());
        EXPECT_STREQ("bh_update.runupdate", o.bhStoreProc().data());
        EXPECT_EQ(0, o.fixExpressions());
        EXPECT_EQ(0, o.telvoraFormat());
        EXPECT_EQ(0, o.trackTimes());
        EXPECT_TRUE(o.nullFiller().isNull());
        o.checkStatus();
    }
}

TEST(LRReportOptions, LoadRegistersTheLoginNamesButNotThePassword) {
    CvGlobalVariablePrivate* environment = CvGlobalNamedVariable::create("Environment").priv();
    for (const char* name : {"DBSID", "DBUSER", "FX_DS_PORT"}) EXPECT_NE(nullptr, environment->find(name)) << name;
    EXPECT_EQ(nullptr, environment->find("DBPASSWD"));
}

}  // namespace
