// The trend generator against the test database, with an engine maker that plays the
// report engine's part of an internal run (fingerprint id, current fingerprint, sums into
// the shared cache over the internal scope's days).
#include "trending/lrgenerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "formula/trending.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/relativedatetimescope.h"
#include "reportdefs/reportdef.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "tracelog/trace.h"
#include "trending/lrdatamanager.h"
#include "trending/lrdbconnection.h"
#include "trending/reportoptions.h"
#include "trendingdbtest.h"

namespace {

constexpr long kPosixOffset = 2177452800L;  // kit seconds of 1970-01-01

// What the report engine does with an internal run, as far as the trending side sees it.
struct EngineStandIn {
    int calls = 0;
    bool fail = false;
    std::unique_ptr<ReportDef> def;
    int fingerprintId = 0;
    LRData::LRDataCalculator calculator = LRData::InMemory;
    LRDataManager* cache = nullptr;
    CvStatusProvider* status = nullptr;
    // Answers of the options during the run.
    int resultSocketFD = 0, dsTimeout = 0, timeAlignment = -1, store = -1;
    std::string reportId, fxDataService, spoolFile;
    // Busy-hour values per instance, one per day of the internal scope, oldest first.
    std::vector<std::pair<int, std::vector<double>>> series;

    LRReportEngineMaker maker() {
        return [this](LogUser& log, ReportOptions& options, CvStatusProvider* statusProvider,
                      LRData::LRDataCalculator calc, LRDataManager* sharedCache, const DbConnectionDef& database,
                      std::unique_ptr<ReportDef> definition, CvExpFunctionFingerprint* fp) {
            ++calls;
            def = std::move(definition);
            calculator = calc;
            cache = sharedCache;
            status = statusProvider;
            resultSocketFD = options.resultSocketFD();
            dsTimeout = options.dsTimeout();
            timeAlignment = options.timeAlignment();
            store = options.store();
            reportId = options.reportId().data();
            fxDataService = options.fxDataService().data();
            spoolFile = options.spoolFile().data();
            if (fail) throw CvException("engine failed");
            // The engine's own trending database access finds the id and makes fp current.
            LRDBConnection own(&log, database);
            fingerprintId = own.getFingerprintId(fieldInt(options.reportId()), fp->key());
            fp->setSpare(fingerprintId);
            own.setFingerprint(fp);
            const auto* scope = dynamic_cast<const AbsoluteDateTimeScope*>(def->dateTimeScope());
            if (!scope) throw CvException("no absolute scope");
            for (const auto& [instance, values] : series) {
                LRDataKey key(fp->key(), instance);
                auto* data = new LRData(key);
                size_t k = 0;
                for (const auto& day : scope->days()) {
                    if (k >= values.size()) break;
                    const double x = static_cast<double>(RWTime(day->date()).seconds() - kPosixOffset);
                    const double y = values[k++];
                    data->sigmaX += x;
                    data->sigmaY += y;
                    data->sigmaX2 += x * x;
                    data->sigmaXY += x * y;
                    data->sigmaY2 += y * y;
                    data->numProcessedDataPoints += 1;
                }
                data->calculate();
                sharedCache->insertLRData(data);
            }
            return 1;
        };
    }
};

class LRGeneratorTest : public TrendingDbTest {
  protected:
    void SetUp() override {
        TrendingDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        generatorFixture();

        conn = std::make_unique<LRDBConnection>(&log, login());
        cache = std::make_unique<LRDataManager>(&log, conn.get(), LRData::InMemory);
        outer = std::make_unique<OuterDef>(log);
        scope = std::make_unique<AbsoluteDateTimeScope>("outer", 24);
        for (RWDate d(1, 3, 2024); d <= RWDate(10, 3, 2024); ++d) scope->addToHoursInDay(d, 0, 86400);
        fp = fingerprint("7");
        previous = LRGenerator::registerEngineMaker(engine.maker());
    }
    void TearDown() override {
        LRGenerator::registerEngineMaker(previous);
        cache.reset();
        conn.reset();
        TrendingDbTest::TearDown();
    }
    LRGenerator generator(DateTimeScope* s = nullptr) {
        return LRGenerator(log, conn.get(), cache.get(), s ? s : scope.get(), "42", "7", outer.get(), nullptr,
                           login());
    }
    int entries() const { return static_cast<int>(cache->lrDataCache().entries()); }

    tvtest::SinkCapture log;
    std::unique_ptr<LRDBConnection> conn;
    std::unique_ptr<LRDataManager> cache;
    std::unique_ptr<OuterDef> outer;
    std::unique_ptr<AbsoluteDateTimeScope> scope;
    CvExpFunctionFingerprint fp;
    EngineStandIn engine;
    LRReportEngineMaker previous;
};

TEST_F(LRGeneratorTest, StoredResultsAreReadWithoutAnInternalRun) {
    const int id = conn->getFingerprintId(42, fp.key());
    exec("INSERT INTO rg_trending_c_data_store VALUES (1, 3, '2024-03-09', " + std::to_string(id) +
         ", 1001, 0.5, 10, 7), (1, 3, '2024-03-09', " + std::to_string(id) + ", 1002, 0.25, 20, 6),"
         " (1, 3, '2024-03-08', " + std::to_string(id) + ", 1003, 1, 1, 7),"
         " (1, 4, '2024-03-09', " + std::to_string(id) + ", 1004, 1, 1, 7)");
    LRGenerator gen = generator();
    tvtest::captureStderr();
    EXPECT_EQ(1, gen.runRawLRReport(&fp, LRData::InMemory));
    const std::string lines = tvtest::capturedStderr();
    EXPECT_EQ(0, engine.calls);
    EXPECT_EQ(2, entries());
    LRDataKey key(fp.key(), 1002);
    LRData* got = cache->getLRData(&key);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(0.25, got->slope);
    EXPECT_EQ(20.0, got->intercept);
    EXPECT_EQ(6, got->numProcessedDataPoints);
    EXPECT_NE(std::string::npos, lines.find("The Trending Data is Stored in the DB")) << lines;
    EXPECT_EQ(std::string::npos, lines.find("running internal report")) << lines;
}

TEST_F(LRGeneratorTest, InternalDefinitionAndOptionsTheEngineReceives) {
    LRGenerator gen = generator();
    tvtest::captureStderr();
    EXPECT_EQ(0, gen.runRawLRReport(&fp, LRData::RawToDatabase));
    const std::string lines = tvtest::capturedStderr();
    ASSERT_EQ(1, engine.calls);
    ASSERT_NE(nullptr, engine.def);
    const ReportDef& d = *engine.def;
    EXPECT_EQ('D', d.kind());
    EXPECT_STREQ("D", d.reportKind().data());
    EXPECT_EQ(3, d.strategy());
    EXPECT_EQ(TimeAggDay, d.timeAggregation().type());
    EXPECT_EQ(0, d.lowRank());
    EXPECT_EQ(6, d.highRank());
    EXPECT_STREQ("17", d.busyHourId().data());
    EXPECT_STREQ("9501", d.bhClusterEntityId().data());
    EXPECT_STREQ("9501", d.bhEntityId().data());
    EXPECT_STREQ("601", d.bhFieldId().data());
    EXPECT_STREQ("calls", d.bhField().data());
    EXPECT_STREQ("42", d.jobId().data());
    EXPECT_STREQ("-", d.spoolFile().data());
    EXPECT_EQ(1, d.doStored());
    EXPECT_EQ(1, d.transientReportDef());
    EXPECT_EQ(8, d.frequencyId());
    EXPECT_EQ(0, d.frequency());
    EXPECT_EQ(0, d.timeAlignment());
    EXPECT_EQ(0, d.doIndividual() + d.doSummary() + d.doRaw() + d.doMissingData());
    EXPECT_STREQ("A", d.indSortType().data());
    EXPECT_STREQ("N", d.sumGraphType().data());
    EXPECT_STREQ("0", d.ReportContent::summarySourceId().data());  // the member; the definition answers its busy hour
    EXPECT_STREQ("N", d.summarySourceFrequency().data());
    EXPECT_NE(0UL, d.jobTime().seconds());
    // The outer definition's context, entity, scenario and task data.
    EXPECT_STREQ("7", d.contextId().data());
    EXPECT_STREQ("9501", d.entityId().data());
    EXPECT_STREQ("3", d.scenarioId().data());
    EXPECT_STREQ("Main scenario", d.scenarioName().data());
    EXPECT_STREQ("K3", d.scenarioKey().data());
    EXPECT_STREQ("7002@fxhost", d.scenarioDS().data());
    EXPECT_EQ(1234, d.dsTimeout());
    EXPECT_STREQ("Cell", d.entityNameForDepend().data());
    // One field: the KCI.
    ASSERT_EQ(1, d.entries());
    const auto* field = d.fieldDef(0);
    EXPECT_STREQ("lrBusyHourCalc", field->id().data());
    EXPECT_STREQ("calls", field->name().data());
    EXPECT_STREQ("calls", field->expression().data());
    EXPECT_STREQ("9501", field->entityId().data());
    EXPECT_TRUE(field->fieldId().isNull());
    EXPECT_EQ(0, field->sortOrder().value());
    EXPECT_TRUE(field->isShown());
    // Exactly the seven whole days before the outer scope's last day.
    const auto* s = dynamic_cast<const AbsoluteDateTimeScope*>(d.dateTimeScope());
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("lrScope", s->data());
    EXPECT_EQ(24, s->dtPeriod());
    ASSERT_EQ(7u, s->days().size());
    RWDate expect(3, 3, 2024);
    for (const auto& day : s->days()) {
        EXPECT_EQ(expect, day->date());
        ASSERT_EQ(1, day->ranges());
        EXPECT_EQ(0, day->startOfRange(0));
        EXPECT_EQ(86400, day->endOfRange(0));
        ++expect;
    }
    // The nested run's options and the shared parts.
    EXPECT_EQ(-1, engine.resultSocketFD);
    EXPECT_EQ(0, engine.store);
    EXPECT_EQ(1234, engine.dsTimeout);
    EXPECT_EQ(0, engine.timeAlignment);
    EXPECT_EQ("42", engine.reportId);
    EXPECT_EQ("7002@fxhost", engine.fxDataService);
    EXPECT_EQ("-", engine.spoolFile);
    EXPECT_EQ(LRData::RawToDatabase, engine.calculator);
    EXPECT_EQ(cache.get(), engine.cache);
    EXPECT_EQ(engine.fingerprintId, fp.spare());
    EXPECT_GT(fp.spare(), 0);
    for (const char* line : {"__START__", "Linear Regression ReportDef: ", "<ReportDefinition", "Creating ReportEngine",
                             "__FINISH__", "The Trending Data isn't stored in the DB, running internal report"})
        EXPECT_NE(std::string::npos, lines.find(line)) << line << "\n" << lines;
    EXPECT_NE(std::string::npos, lines.find(fp.asString().data())) << lines;
}

// The same internal run; whether the busy-hour data of the report date exists decides
// whether the cache's series are written.
TEST_F(LRGeneratorTest, ResultsAreStoredOnlyWhenTheBusyHourDataOfTheReportDateExists) {
    struct Case {
        const char* name;
        const char* dbhRow;  // a stored daily busy hour, or none
        int answer;
        int stored;
        bool missingLine;
    } cases[] = {
        {"busy hour 17 on the report date", "(17, 1001, '2024-03-09 17:00:00', 4.5)", 1, 2, false},
        {"no busy hour data", nullptr, 0, 0, true},
        {"busy hour 17 on another day", "(17, 1001, '2024-03-08 17:00:00', 4.5)", 0, 0, true},
        {"another busy hour on the report date", "(18, 1001, '2024-03-09 17:00:00', 4.5)", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("TRUNCATE rg_stored_dbh, rg_trending_c_data_store");
        if (c.dbhRow) exec(std::string("INSERT INTO rg_stored_dbh VALUES ") + c.dbhRow);
        LRDataManager own(&log, conn.get(), LRData::InMemory);
        LRGenerator gen(log, conn.get(), &own, scope.get(), "42", "7", outer.get(), nullptr, login());
        engine.series = {{1001, {100, 100.5, 101, 101.5, 102, 102.5, 103}}, {1002, {5, 5, 5, 5, 5, 5, 5}}};
        tvtest::captureStderr();
        EXPECT_EQ(c.answer, gen.runRawLRReport(&fp, LRData::InMemory));
        const std::string lines = tvtest::capturedStderr();
        EXPECT_EQ(2u, own.lrDataCache().entries());
        EXPECT_EQ(c.stored, count("SELECT count(*)::int FROM rg_trending_c_data_store WHERE scenario_id = 3"
                                  " AND report_date = '2024-03-09' AND fingerprint_id = " +
                                  std::to_string(fp.spare())));
        const std::string missing =
            "The Busy hour data has not been generated for the report : '20240309' busy hours id '17'";
        EXPECT_EQ(c.missingLine, lines.find(missing) != std::string::npos) << lines;
    }
    // The stored series of instance 1001: seven days from 2024-03-03, 100 + 0.5 per day.
    EXPECT_EQ(0, count("SELECT count(*)::int FROM rg_trending_c_data_store"));
    exec("INSERT INTO rg_stored_dbh VALUES (17, 1001, '2024-03-09 17:00:00', 4.5)");
    LRGenerator gen = generator();
    ASSERT_EQ(1, gen.runRawLRReport(&fp, LRData::InMemory));
    EXPECT_EQ(1, count("SELECT count(*)::int FROM rg_trending_c_data_store WHERE instance_id = 1001 AND nrows = 7"
                       " AND abs(slope - 0.5 / 86400) < 1e-15 AND report_id = 42"));
    // A second call repeats the checks and reads the stored lines back, no engine made.
    const int calls = engine.calls;
    LRDataManager again(&log, conn.get(), LRData::InMemory);
    LRGenerator second(log, conn.get(), &again, scope.get(), "42", "7", outer.get(), nullptr, login());
    EXPECT_EQ(1, second.runRawLRReport(&fp, LRData::InMemory));
    EXPECT_EQ(calls, engine.calls);
    EXPECT_EQ(2u, again.lrDataCache().entries());
}

TEST_F(LRGeneratorTest, DaysOfRegressionMakeTheScopeAndHighRank) {
    struct Case {
        const char* days;
        int dayCount;
        int highRank;
        int firstDay;  // of March 2024
    } cases[] = {{"3", 3, 2, 7}, {"1", 1, 0, 9}, {"0", 0, -1, 0}, {"-4", 0, -1, 0}, {"x", 0, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        CvExpFunctionFingerprint f = fingerprint(c.days);
        LRGenerator gen = generator();
        EXPECT_EQ(1, gen.runRawLRReportP(&f, LRData::InMemory));
        ASSERT_NE(nullptr, engine.def);
        EXPECT_EQ(0, engine.def->lowRank());
        EXPECT_EQ(c.highRank, engine.def->highRank());
        const auto* s = dynamic_cast<const AbsoluteDateTimeScope*>(engine.def->dateTimeScope());
        ASSERT_NE(nullptr, s);
        ASSERT_EQ(static_cast<size_t>(c.dayCount), s->days().size());
        if (c.dayCount) {
            EXPECT_EQ(RWDate(static_cast<unsigned>(c.firstDay), 3, 2024), s->days().front()->date());
            EXPECT_EQ(RWDate(9, 3, 2024), s->days().back()->date());
        }
    }
}

TEST_F(LRGeneratorTest, FailuresPassOutAndStoreNothing) {
    exec("INSERT INTO rg_stored_dbh VALUES (17, 1001, '2024-03-09 17:00:00', 4.5)");
    RelativeDateTimeScope relative("last week", DateTimeScope::Previous);
    relative.setTimeUnit(RelativeDateTimeScope::Days);
    relative.setHowManyUnits(7);
    relative.determineReach(RWTime(RWDate(11, 3, 2024)));
    const std::string relativeText = std::string("RelativeDateTimeScope is unsupported for reports containing"
                                                 " trending UDCs ") +
                                     relative.description().data() + " UDC TrendUDC";
    struct Case {
        const char* name;
        const char* busyHour;
        const char* days;
        DateTimeScope* scope;
        bool engineFails;
        bool engineRegistered;
        std::string message;
        int makerCalls;
    } cases[] = {
        {"relative outer scope", "BH main", "7", &relative, false, true, relativeText, 0},
        {"unknown busy hour", "BH9", "7", nullptr, false, true, "Unable to resolve busy hour BH9 entity Cell", 0},
        {"engine throws", "BH main", "7", nullptr, true, true, "engine failed", 1},
        {"no engine registered", "BH main", "7", nullptr, false, false,
         "No report engine registered for internal trending reports", 0},
        {"days beyond the limit", "BH main", "3661", nullptr, false, true, "Days of regression above 3660: 3661", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.calls = 0;
        engine.fail = c.engineFails;
        engine.series = {{1001, {1, 2, 3, 4, 5, 6, 7}}};
        LRGenerator::registerEngineMaker(c.engineRegistered ? engine.maker() : LRReportEngineMaker());
        CvExpFunctionFingerprint f = fingerprint(c.days, c.busyHour);
        LRDataManager own(&log, conn.get(), LRData::InMemory);
        LRGenerator gen(log, conn.get(), &own, c.scope ? c.scope : scope.get(), "42", "7", outer.get(), nullptr,
                        login());
        __envCVDevelopment.putEnv("1");
        tvtest::captureStderr();
        try {
            gen.runRawLRReport(&f, LRData::InMemory);
            ADD_FAILURE() << "no exception";
        } catch (CvException& e) {
            EXPECT_EQ(c.message, e.message());
        }
        const std::string lines = tvtest::capturedStderr();
        __envCVDevelopment.putEnv("0");
        EXPECT_EQ(c.makerCalls, engine.calls);
        EXPECT_EQ(c.makerCalls > 0 || !c.engineRegistered,
                  lines.find("Exception occurred while running internal report") != std::string::npos)
            << lines;
        EXPECT_EQ(0u, own.lrDataCache().entries());
        EXPECT_EQ(0, count("SELECT count(*)::int FROM rg_trending_c_data_store"));
    }
}

TEST_F(LRGeneratorTest, MissingPartsAreClearErrors) {
    LRGenerator noScope(log, conn.get(), cache.get(), nullptr, "42", "7", outer.get(), nullptr, login());
    EXPECT_THROW(noScope.runRawLRReport(&fp, LRData::InMemory), CvException);
    LRGenerator gen = generator();
    EXPECT_THROW(gen.runRawLRReport(nullptr, LRData::InMemory), CvException);
    EXPECT_THROW(gen.runRawLRReportP(nullptr, LRData::InMemory), CvException);
    EXPECT_EQ(0, engine.calls);
}

}  // namespace
