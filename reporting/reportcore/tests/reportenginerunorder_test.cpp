// The order of a report run on the test database with no report data: the sid check before any
// busy-hour work, the confidence report, a store run that ends after its busy hours, the
// normalisation setting, the generator settings of the busy-hour phase, forecast trimming
// and the engine maker the library registers for trending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "enginefixture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "kitext/rwelocale.h"
#include "reportcore/bhgenerator.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportfielddef.h"
#include "sysutil/nulllog.h"
#include "testing/logsink.h"
#include "testing/peer.h"
#include "testing/socket.h"
#include "testing/thrown.h"
#include "formula/trending.h"
#include "trending/lrdatamanager.h"
#include "trending/lrdbconnection.h"
#include "trending/lrgenerator.h"

namespace {

class Log : public tvtest::SinkCapture {
  public:
    std::ostream& errorStream() override { return traces; }
    std::ostringstream traces;
};

// What the generators of one busy-hour phase were given.
struct Made {
    int generators = 0;
    std::vector<int> percentiles;
    std::vector<int> normalizedCounts;
};

// A generator whose own default percentile is 55, so that a setting left alone shows.
class RecordingGenerator : public BHGenerator {
  public:
    template <class... A>
    RecordingGenerator(Made& made, A&&... args) : BHGenerator(std::forward<A>(args)...), _made(made) {
        _percentile = 55;
    }
    ~RecordingGenerator() override {
        _made.percentiles.push_back(_percentile);
        _made.normalizedCounts.push_back(_normalizedCount);
    }

  private:
    Made& _made;
};

class Engine : public enginetest::Engine {
  public:
    using enginetest::Engine::Engine;
    std::unique_ptr<BHGenerator> makeBHGenerator() override {
        ++made.generators;
        return std::make_unique<RecordingGenerator>(made, *_logUser, DbConnectionDef(), _ddHandle, nullptr, nullptr,
                                                    _bhDataManager.get(), _dtScope, RWEString("12"), RWEString("1"),
                                                    0u, 3600, 7, RWEString());
    }
    Made made;
};

// The definition's scope: every day from `first` to `last`, 00:00-23:59.
AbsoluteDateTimeScope* daysScope(const RWDate& first, const RWDate& last) {
    auto* scope = new AbsoluteDateTimeScope("12", 24);
    for (RWDate d = first; d <= last; d = d + 1L) scope->addToHoursInDay(d, 0, 86399);
    return scope;
}

// The run's regression data manager connects to the test database.
void useTestDatabase(Engine& e) {
    e.setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
    // One day of scope, so that the busy-hour phase gets as far as its generator.
    e._reportDef->setDateTimeScope(daysScope(RWDate(1, 3, 2024), RWDate(1, 3, 2024)));
    e._dtScope = e._reportDef->dateTimeScope();
}

struct RunOrder : tvtest::PgTest {
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        engine = std::make_unique<Engine>(log, options, 0, nullptr);
        def = &engine->define(log, "12");
        useTestDatabase(*engine);
        engine->_bhDataManager = std::make_unique<BHDataManager>(BHDataManager::None);
    }
    void TearDown() override {
        engine.reset();
        RWEDBManager::tidy();
    }
    std::string traces() const { return log.traces.str(); }
    bool traced(const std::string& line) const { return traces().find(line) != std::string::npos; }

    Log log;
    enginetest::Options options{"12"};
    std::unique_ptr<Engine> engine;
    enginetest::Def* def = nullptr;
};

TEST_F(RunOrder, AnEmptySidFailsBeforeAnyBusyHourWork) {
    engine->setDatabase("", "user", "");
    def->_busyHourId = "5";
    EXPECT_EQ(tvtest::messageOf([&] { delete engine->runReport(nullptr); }),
              "Error. Bad database connection info. Check for DBSID and DBUSER environment entries.\n");
    EXPECT_TRUE(traced("running the report"));
    EXPECT_FALSE(traced("USING BUSY HOUR"));
    EXPECT_EQ(engine->made.generators, 0);
}

TEST_F(RunOrder, AConfidenceReportIsNotRunAsANormalReport) {
    def->_reportType = "Confidence";
    EXPECT_EQ(engine->determineReport(nullptr), nullptr);
    EXPECT_TRUE(traced(" determining report type "));
    EXPECT_TRUE(traced("Running confidence report."));
    EXPECT_FALSE(traced("running the report"));
    // Run by the confidence report, which has no field to run here.
    EXPECT_NE(log.all().find("Confidence Report is written to " + std::string(options.spoolFile().data()) + "\n"),
              std::string::npos)
        << log.all();
}

TEST_F(RunOrder, AConfidenceReportReadsItsFieldsFileTypesThroughTheEngine) {
    def->_reportType = "Confidence";
    def->addReportFieldDef(new ReportFieldDef(0, "drops", "drops", "9901", "drops", "7", "drops", "", "", "", 0, true));
    // No file type for the field in the engine's database: the confidence report's query fails.
    const std::string message = tvtest::messageOf([&] { delete engine->determineReport(nullptr); });
    EXPECT_EQ(message.rfind("ConfidenceReport::runSQLSingleResult no results from query", 0), 0u) << message;
    EXPECT_NE(message.find("WHERE a.field_id = :id"), std::string::npos) << message;
    EXPECT_FALSE(traced("running the report"));
    EXPECT_EQ(static_cast<ReportFieldList&>(*def).entries(), 0);
}

TEST_F(RunOrder, AStoreRunEndsWithoutAReportAndWithTheCountsLine) {
    def->setStore();
    EXPECT_EQ(engine->determineReport(nullptr), nullptr);
    EXPECT_TRUE(traced("running the report"));
    // No gateway was built.
    EXPECT_FALSE(tvtest::messageOf([&] { engine->tsGateway(); }).empty());
    EXPECT_TRUE(traced("NumBadLRCalculations: 0 NumGoodLRCalculations(): 0")) << traces();
    EXPECT_FALSE(traced("ERROR: Failed to populate data"));
}

TEST_F(RunOrder, ARunWithoutRegressionWorkOpensNoRegressionSession) {
    def->setStore();
    EXPECT_EQ(engine->determineReport(nullptr), nullptr);
    EXPECT_TRUE(traced("NumBadLRCalculations: 0 NumGoodLRCalculations(): 0")) << traces();
    EXPECT_EQ(engine->_lrDBConnection, nullptr);
    EXPECT_EQ(engine->_lrDataManager, nullptr);
    // Asked for, the manager and its session are made then.
    ASSERT_NE(engine->getLRDataManager(), nullptr);
    ASSERT_NE(engine->_lrDBConnection, nullptr);
    EXPECT_NE(engine->_lrDBConnection->connection(), nullptr);
}

TEST_F(RunOrder, StoreAndStoredProjectionsMakeNoGenerator) {
    def->setStore();
    def->setDimensionType(ReportDef::dimensionTypeText(2));
    ASSERT_EQ(def->storePABH(), 1);
    def->_busyHourId = "5";
    // The projections go to the options' data server, which this test has not.
    try {
        engine->computeBusyHour();
    } catch (CvException&) {
    }
    EXPECT_TRUE(traced("USING BUSY HOUR"));
    EXPECT_EQ(engine->made.generators, 0);
}

TEST_F(RunOrder, TheNormalisationSettingComesFromNormalizedDetail) {
    const struct {
        const char* detail;
        int expected;
    } cases[] = {{"1", 0}, {"0", 1}, {"", 1}, {"yes", 1}, {" 1", 1}};
    for (const auto& c : cases) {
        Log caseLog;
        Engine e(caseLog, options, 0, nullptr);
        enginetest::Def& d = e.define(caseLog, "12");
        useTestDatabase(e);
        d._kind = 'N';
        if (*c.detail) d._attributes.add("NormalizedDetail", c.detail);
        e._normalizedSetAggregation = -1;
        // The gateway build has no dictionary here: the run stops there.
        EXPECT_FALSE(tvtest::messageOf([&] { delete e.runReport(nullptr); }).empty());
        EXPECT_EQ(e._normalizedSetAggregation, c.expected) << c.detail;
        EXPECT_NE(caseLog.all().find("Setting _normalizedSetAggregation to " + std::to_string(c.expected) + ".\n"),
                  std::string::npos)
            << caseLog.all();
    }
}

TEST_F(RunOrder, TheGeneratorsPercentileAndNormalizedCount) {
    const struct {
        int kind;
        const char* percentile;
        int expected;
    } cases[] = {{'P', "150", 100}, {'P', "100", 100}, {'P', "40", 40}, {'P', "0", 0},
                 {'P', "-1", 55},   {'B', "40", 55}};
    for (const auto& c : cases) {
        Log caseLog;
        Engine e(caseLog, options, 0, nullptr);
        enginetest::Def& d = e.define(caseLog, "12");
        useTestDatabase(e);
        e._bhDataManager = std::make_unique<BHDataManager>(BHDataManager::None);
        d._kind = c.kind;
        d._busyHourId = "5";
        d._attributes.add("PercentileValue", c.percentile);
        // The computation has no database: it fails after the settings were made.
        try {
            e.computeBusyHour();
        } catch (CvException&) {
        }
        ASSERT_EQ(e.made.generators, 1);
        ASSERT_EQ(e.made.percentiles.size(), 1u);
        EXPECT_EQ(e.made.percentiles[0], c.expected) << static_cast<char>(c.kind) << " " << c.percentile;
    }
    Log caseLog;
    Engine e(caseLog, options, 0, nullptr);
    enginetest::Def& d = e.define(caseLog, "12");
    useTestDatabase(e);
    e._bhDataManager = std::make_unique<BHDataManager>(BHDataManager::None);
    d._kind = 'N';
    d._busyHourId = "5";
    d._attributes.add("NormalizedCount", "7");
    try {
        e.computeBusyHour();
    } catch (CvException&) {
    }
    ASSERT_EQ(e.made.normalizedCounts.size(), 1u);
    EXPECT_EQ(e.made.normalizedCounts[0], 7);
}

TEST(Trimming, ForecastTrimmingKeepsTheLastWeekFromItsFirstDay) {
    enginetest::Options options{"12"};
    const int saved = RWEDate::startOfWeek();
    RWEDate::setStartOfWeek(1);  // Monday
    const struct {
        RWDate last;
        RWDate first;
    } cases[] = {
        {RWDate(10, 3, 2024), RWDate(4, 3, 2024)},   // a Sunday: Monday to Sunday
        {RWDate(11, 3, 2024), RWDate(11, 3, 2024)},  // a Monday: that one day
        {RWDate(6, 3, 2024), RWDate(4, 3, 2024)},    // a Wednesday
    };
    for (const auto& c : cases) {
        Log caseLog;
        Engine e(caseLog, options, 0, nullptr);
        enginetest::Def& d = e.define(caseLog, "12");
        d.setDateTimeScope(daysScope(RWDate(1, 3, 2024), c.last));
        e._dtScope = d.dateTimeScope();
        e.trimForecastScope();
        ASSERT_NE(e._dtScope, nullptr);
        EXPECT_EQ(d.dateTimeScope(), e._dtScope);
        EXPECT_EQ(e._dtScope->firstDay(), c.first) << c.last.asString();
        EXPECT_EQ(e._dtScope->lastDay(), c.last);
        EXPECT_NE(caseLog.all().find("TRIMMING DateTimeScope...\n"), std::string::npos);
        EXPECT_NE(caseLog.all().find("TRIMMED forecast DateTimeScope to: "), std::string::npos);
    }
    RWEDate::setStartOfWeek(saved);
}

TEST(EngineMaker, TheLibraryRegistersItsEngineForTrending) {
    const LRReportEngineMaker registered = LRGenerator::registerEngineMaker(LRReportEngineMaker());
    EXPECT_TRUE(static_cast<bool>(registered));
    LRGenerator::registerEngineMaker(registered);
}

}  // namespace

namespace {

// The internal run of trending: the fingerprint's database key, the run marked internal and
// the given definition taken over; a definition without a scope fails its configuration
// with the scope message. The trending engine's lent data manager stays with it.
TEST_F(RunOrder, TheInternalRunKeysTheFingerprintAndTakesTheDefinitionOver) {
    RWDBConnection admin = open().connection();
    admin.executeSql("DELETE FROM rg_trending_c_fingerprint WHERE key = 're8-internal-key'");
    Log runLog;
    auto* lent = new LRDataManager(&runLog, nullptr, LRData::LRDataCalculator());
    std::string message;
    {
        Engine e(runLog, options, 0, nullptr);
        e.setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        e.setLRDataManager(lent);
        auto* given = new enginetest::Def(runLog, "12");
        given->setContextId("1");
        given->_reportName = "internal";
        CvExpFunctionFingerprint fingerprint("re8-internal-key");
        message = tvtest::messageOf([&] { e.runInternalReport(given, &fingerprint); });
        EXPECT_EQ(e.reportDef(), given);
        EXPECT_TRUE(e._internalRun);
        RWDBResult r = admin.executeSql("SELECT id FROM rg_trending_c_fingerprint WHERE key = 're8-internal-key'");
        RWDBReader reader = r.table().reader();
        int id = 0;
        ASSERT_TRUE(reader());
        reader >> id;
        EXPECT_EQ(fingerprint.spare(), id);
        EXPECT_GT(id, 0);
        ASSERT_NE(e._lrDBConnection, nullptr);
        EXPECT_EQ(e._lrDBConnection->fingerprint(), &fingerprint);
        e._lrDBConnection->setFingerprint(nullptr);
    }
    EXPECT_EQ(message.rfind("nil _dtScope from: \nName: internal", 0), 0u) << message;
    const std::string traced = runLog.traces.str();
    EXPECT_NE(traced.find("Running internal transient report"), std::string::npos);
    EXPECT_EQ(traced.find("ReportEngine complete"), std::string::npos);
    // Still the trending engine's to use and free.
    EXPECT_EQ(lent->lrDataCache().entries(), 0u);
    delete lent;
}

}  // namespace

namespace {

class SocketOptions : public enginetest::Options {
  public:
    int resultSocketFD() const override { return socket; }
    int socket = -1;
};

// Forwarding the finished report: not with a result socket; a listener that refuses the
// connection is the connection failure, logged and thrown.
TEST(Forwarding, AResultSocketOrARefusedListener) {
    Log log;
    SocketOptions options;
    enginetest::Engine e(log, options, 0, nullptr);
    enginetest::Def& def = e.define(log, "12");
    def._reportFile = "report1";
    const tvtest::DeadPort dead;
    const std::string address = dead.text() + "@127.0.0.1";
    options.socket = 5;
    EXPECT_EQ(e.forwardReport(address.c_str()), 0);
    options.socket = -1;
    const std::string message = "Error. Unable to connect to <" + address + "> for report forwarding.\n";
    EXPECT_EQ(tvtest::messageOf([&] { e.forwardReport(address.c_str()); }), message);
    EXPECT_NE(log.all().find(message), std::string::npos) << log.all();
}

}  // namespace

// A listening report listener gets the finished report's control file as the engine's
// network path ("\\\\~" + host + the absolute path, "/" as "\\") in one text frame.
TEST(Forwarding, AListeningPeerGetsTheControlFilesPath) {
    Log log;
    SocketOptions options;
    enginetest::Engine e(log, options, 0, nullptr);
    enginetest::Def& def = e.define(log, "12");
    def._reportFile = "/tmp/reports/report1";
    const char* source = std::getenv("TELVORA_SOURCE_DIR");
    tvtest::PythonPeer peer(std::string(source ? source : ".") + "/reporting/reportcore/tests/forward_peer.py");
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(e.forwardReport((port + "@127.0.0.1").c_str()), 1);
    std::string out;
    EXPECT_EQ(peer.finish(30, &out), 0) << out;
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_NE(out.find("T \"\\\\\\\\~" + std::string(host) + "\\\\tmp\\\\reports\\\\report1.ctl\"\nok\n"),
              std::string::npos)
        << out;
    EXPECT_NE(log.all().find("Forwarded result to report listener.\n"), std::string::npos) << log.all();
}
