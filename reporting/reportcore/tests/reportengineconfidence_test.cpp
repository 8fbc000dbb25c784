// The confidence report over the traffic fixture's loaded gateway on the private cluster
// (cells 101 and 102, four hourly drops each): its fields in descending entity-id order
// with their file types from cv_file_control and ava_map, one report control for all runs,
// the spool file appended to after the last complete run, and the failures of a run.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "enginetablesfixture.h"
#include "kitext/exception.h"
#include "reportcore/confidencereport.h"
#include "reportctl/reportcontrol.h"
#include "qiface/xmlqueryinterface.h"
#include "testing/database.h"
#include "testing/scratch.h"

namespace {

using namespace enginetables;

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A confidence report whose runs are recorded. With `real` each run is the report's own
// over the fixture's loaded gateway (no build); otherwise a run only records, and the run
// numbered `throwAt` (from 1) throws.
class Recording : public ConfidenceReport {
  public:
    Recording(ReportControl* control, Engine* engine, ReportDef* def, LogUser& log, const std::string& spool)
        : ConfidenceReport(control, engine, def, log, engine->xmlQueryInterface()),
          _engine(engine),
          _def(def),
          _spool(spool) {}

    struct Run {
        std::string fieldId, entity, label;
        int fields = 0;
        int crFields = 0;
    };
    void runReport(LogUser& log) override {
        Run run;
        run.fields = static_cast<ReportFieldList&>(*_def).entries();
        if (run.fields == 1) run.fieldId = text(_def->fieldDef(0)->fieldId());
        run.entity = text(_def->entityId());
        run.label = text(_engine->detailLabel());
        run.crFields = _def->numCRFields();
        runs.push_back(run);
        if (static_cast<int>(runs.size()) == throwAt) throw CvException("the run failed");
        if (!real) return;
        ConfidenceReport::runReport(log);
        spoolAfter.push_back(tvtest::readText(_spool));
    }
    std::vector<Run> runs;
    std::vector<std::string> spoolAfter;
    int throwAt = -1;
    bool real = false;

  protected:
    int buildAndLoadGateway() override { return 1; }

  private:
    Engine* _engine;
    ReportDef* _def;
    std::string _spool;
};

struct Confidence : Tables {
    void SetUp() override {
        Tables::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec("TRUNCATE ava_map");
        exec("INSERT INTO cv_file_control (file_type_id, file_type) VALUES ('1', 'Cph'), ('2', 'PCMD'), ('3', 'Hcs')");
        exec("INSERT INTO ava_map (field_id, file_type_id) VALUES (201, '1'), (202, '2'), (203, '3')");
        spool = scratch.file("confidence.out");
        options.spool = RWEString(spool.c_str());
        engine->setDatabase(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), "");
        def->_reportType = "Confidence";
        def->_doIndividual = 1;
        def->_doSummary = 1;
        control = std::make_unique<ReportControl>(".", log, *def, 20);
        engine->clearReportNameFinder();
    }
    void TearDown() override {
        report.reset();
        control.reset();
        Tables::TearDown();
    }
    // A field of the fixture's drops with its own field id and entity id.
    void field(const char* fieldId, const char* entity, const char* name) {
        auto* f = new ReportFieldDef(def->entries(), name, name, fieldId, "drops", entity, name, "", "", "", 0, true);
        def->addReportFieldDef(f);
        f->lookupAttributes(*engine->_contextResolver, 1);
    }
    Recording& make() {
        report = std::make_unique<Recording>(control.get(), engine.get(), def, log, spool);
        return *report;
    }
    int fieldsLeft() { return static_cast<ReportFieldList&>(*def).entries(); }

    std::string spool;
    std::unique_ptr<ReportControl> control;
    std::unique_ptr<Recording> report;
};

TEST_F(Confidence, FieldsRunInDescendingEntityOrderWithTheirFileTypes) {
    field("201", "B", "b");
    field("202", "A", "a");
    field("203", "AB", "ab");
    Recording& r = make();
    r.runConfidenceReport(log);
    ASSERT_EQ(r.runs.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected{{"201", "B"}, {"203", "AB"}, {"202", "A"}};
    const std::vector<std::string> types{"Cph", "Hcs", "PCMD"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.runs[i].fields, 1) << i;
        EXPECT_EQ(r.runs[i].fieldId, expected[i].first) << i;
        EXPECT_EQ(r.runs[i].entity, expected[i].second) << i;
        EXPECT_EQ(r.runs[i].label, types[i]) << i;
        EXPECT_EQ(r.runs[i].crFields, 3) << i;
    }
    const std::string all = log.all();
    EXPECT_NE(all.find("Confidence Report is written to " + spool + "\n"), std::string::npos) << all;
    const size_t b = all.find("Field / FileType : 201/Cph\n");
    const size_t ab = all.find("Field / FileType : 203/Hcs\n");
    const size_t a = all.find("Field / FileType : 202/PCMD\n");
    ASSERT_NE(b, std::string::npos) << all;
    EXPECT_LT(b, ab);
    EXPECT_LT(ab, a);
    EXPECT_EQ(def->dontPurgeNullRows(), 1);
    EXPECT_EQ(fieldsLeft(), 0);
}

TEST_F(Confidence, ARunThatThrowsLeavesNoFieldInTheDefinition) {
    field("201", "B", "b");
    field("202", "A", "a");
    field("203", "AB", "ab");
    Recording& r = make();
    r.throwAt = 2;
    EXPECT_EQ(tvtest::messageOf([&] { r.runConfidenceReport(log); }), "the run failed");
    EXPECT_EQ(r.runs.size(), 2u);
    // Each field was freed once, by the report (AddressSanitizer watches).
    EXPECT_EQ(fieldsLeft(), 0);
}

TEST_F(Confidence, AFieldWithoutAFileTypeEndsTheReport) {
    field("201", "B", "b");
    field("299", "A", "a");
    Recording& r = make();
    const std::string message = tvtest::messageOf([&] { r.runConfidenceReport(log); });
    EXPECT_EQ(message, "ConfidenceReport::runSQLSingleResult no results from query \n" +
                           text(r.fileTypeSQL("299")) + "\n");
    EXPECT_EQ(r.runs.size(), 1u);
    EXPECT_EQ(fieldsLeft(), 0);
}

TEST_F(Confidence, AnEmptyDatabaseSidIsRefused) {
    // The file type is read through the query connection made before the SID goes.
    XMLQueryInterface* query = engine->xmlQueryInterface();
    engine->setDatabase("", "", "");
    field("201", "7", "drops");
    ConfidenceReport r(control.get(), engine.get(), def, log, query);
    const std::string message = tvtest::messageOf([&] { r.runConfidenceReport(log); });
    EXPECT_EQ(message, "Error. Bad database connection info. Check for DBSID and DBUSER environment entries.\n");
    EXPECT_EQ(fieldsLeft(), 0);
}

TEST_F(Confidence, OneFieldWritesAfterItsRun) {
    field("201", "7", "drops");
    Recording& r = make();
    r.real = true;
    r.runConfidenceReport(log);
    ASSERT_EQ(r.spoolAfter.size(), 1u);
    const std::string out = r.spoolAfter[0];
    EXPECT_EQ(count(out, "PAGE\t"), 2) << out;
    EXPECT_NE(out.find("Confidence\t1"), std::string::npos) << out;
    EXPECT_NE(out.find("SummaryPage\t2"), std::string::npos) << out;
    EXPECT_EQ(r.pageCounter(), 3);
}

TEST_F(Confidence, ThreeFieldsWriteAfterTheThirdRunAndAppend) {
    std::ofstream(spool) << "earlier report\n";
    field("201", "7", "drops");
    field("202", "7", "drops2");
    field("203", "7", "drops3");
    Recording& r = make();
    r.real = true;
    r.runConfidenceReport(log);
    ASSERT_EQ(r.spoolAfter.size(), 3u);
    EXPECT_EQ(r.spoolAfter[0], "earlier report\n");
    EXPECT_EQ(r.spoolAfter[1], "earlier report\n");
    const std::string out = r.spoolAfter[2];
    EXPECT_EQ(out.rfind("earlier report\n", 0), 0u) << out;
    EXPECT_EQ(count(out, "PAGE\t"), 6) << out;
    EXPECT_EQ(count(out, "_VELL_CONTROL_INFORMATION_"), 2) << out;
    EXPECT_NE(out.find("SummaryPage\t6"), std::string::npos) << out;
    EXPECT_EQ(fieldsLeft(), 0);
    EXPECT_EQ(def->numCRFields(), 3);
}

TEST_F(Confidence, WithoutSummariesTheControlSectionHasNoSummaryPage) {
    def->_doSummary = 0;
    field("201", "7", "drops");
    Recording& r = make();
    r.real = true;
    r.runConfidenceReport(log);
    ASSERT_EQ(r.spoolAfter.size(), 1u);
    EXPECT_NE(r.spoolAfter[0].find("SummaryPage\t-1"), std::string::npos) << r.spoolAfter[0];
    EXPECT_EQ(count(r.spoolAfter[0], "PAGE\t"), 1);
    EXPECT_NE(log.all().find("doSummary returns 1\n"), std::string::npos);
}

// The "All" class without the id 1: the total table has no total row.
struct ConfidenceWithoutTotals : Confidence {
    void beforeLoad() override { std::ofstream("All/All.txt") << "5\n"; }
};

TEST_F(ConfidenceWithoutTotals, AFailingPageFailsTheReportWithItsReason) {
    field("201", "7", "drops");
    field("202", "7", "drops2");
    Recording& r = make();
    r.real = true;
    const std::string message = tvtest::messageOf([&] { r.runConfidenceReport(log); });
    const std::string reason =
        "Confidence report: field 201 (drops): the summary page could not be made: the total table has no total row\n";
    EXPECT_EQ(message, reason);
    const std::string all = log.all();
    EXPECT_NE(all.find("ConfidenceReport::doSummary failed \n"), std::string::npos) << all;
    EXPECT_NE(all.find(reason), std::string::npos) << all;
    EXPECT_EQ(text(engine->lastReason()), reason);
    EXPECT_EQ(r.runs.size(), 1u);
    EXPECT_FALSE(std::ifstream(spool).good());
    EXPECT_EQ(fieldsLeft(), 0);
}

// A spool file that cannot be opened fails the report with a reason naming the file (it had
// ended as a success with no file and no error line).
TEST_F(Confidence, ASpoolFileThatCannotBeOpenedFailsTheReport) {
    spool = scratch.file("gone/confidence.out");
    options.spool = RWEString(spool.c_str());
    field("201", "7", "drops");
    Recording& r = make();
    r.real = true;
    const std::string message = tvtest::messageOf([&] { r.runConfidenceReport(log); });
    const std::string reason =
        "Failed to open confidence report output spool file: " + spool + ": " + std::strerror(ENOENT) + "\n";
    EXPECT_EQ(message, reason);
    EXPECT_EQ(text(engine->lastReason()), reason);
    EXPECT_NE(log.all().find("REASONTEXT:12:" + reason), std::string::npos) << log.all();
    EXPECT_TRUE(r.spoolAfter.empty());
    EXPECT_EQ(fieldsLeft(), 0);
}

TEST(ConfidenceOrder, DescendingBytewiseEntityIds) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const Case& c : std::vector<Case>{{"B", "A", -1}, {"A", "B", 1}, {"AB", "A", -1}, {"A", "AB", 1},
                                           {"B", "AB", -1}, {"7", "7", 0}, {"10", "9", 1}}) {
        ReportFieldDef a(0, "a", "a", "1", "x", c.a, "a", "", "", "", 0, true);
        ReportFieldDef b(0, "b", "b", "2", "x", c.b, "b", "", "", "", 0, true);
        const ReportFieldDef* pa = &a;
        const ReportFieldDef* pb = &b;
        EXPECT_EQ(ConfidenceReport::sortFunction(&pa, &pb), c.order) << c.a << " " << c.b;
    }
}

}  // namespace
