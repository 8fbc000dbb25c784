// The call-processing-failure report over the traffic fixture's loaded gateway with a
// third cell (103): the elements' failures 12, 4 and 30 in "ElementAndTime"; the summary,
// maximum and total tables, the threshold pruning, the "Summary" page and its matrix name.
#include <cmath>

#include "enginetablesfixture.h"
#include "reportcore/reportdetailtable.h"
#include "reportctl/reportdetail.h"

using namespace enginetables;

namespace {

// A count whose failures are the elements' TotalFailures.
class Count : public CPFailCount {
  public:
    explicit Count(int type) : _type(type) {}
    int type() const override { return _type; }
    RWEString summaryFromClause() const override { return RWEString(); }
    RWEString summaryGroupBy() const override { return RWEString(); }
    void buildFields(ReportGatewayBuilder&) const override {}
    void buildSummaryFields(ReportGatewayBuilder&) const override {}
    void addClassIndexes(ReportGatewayBuilder&, const RWEString&) const override {}
    void addClassRelations(ReportGatewayBuilder&, const RWEString&) const override {}
    RWEString condition(const RWEString&, int, const RWEString&, CvTimeAggregation) const override {
        return RWEString();
    }
    RWEString idExpression() const override { return "instance_id"; }
    RWEString valueExpression() const override { return "TotalFailures"; }
    RWEString valueLabel() const override { return "Failures"; }

  private:
    int _type;
};

class CPDef : public enginetest::Def {
  public:
    using ReportDef::_cpFailCountType;
    using ReportDef::_dn;
    using ReportDef::_threshold;
    using enginetest::Def::Def;
};

struct CPFail : Tables {
    void addRows() override {
        for (const char* sql : {
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, localkey,"
                 " fullkey) VALUES (103, 3, 7, 1, 'c3', '1.1.103')",
                 "INSERT INTO cvn_cell_traffic SELECT 103, timestamp '2024-03-01 00:00' + h * interval '1 hour', 0, h"
                 " FROM generate_series(0, 5) h",
                 "INSERT INTO rg_scenario (task_id, instance_id, entity_id) VALUES (12, 103, 7)"})
            exec(sql);
    }
    int cellObjects() const override { return 12; }

    void SetUp() override {
        Tables::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The definition becomes a call-failure one; the engine keeps the fixture's state.
        auto* d = new CPDef(log, "42");
        d->setContextId("3");
        d->setEntityId("7");
        d->setStrategy(1);
        d->setTimeAggregation(TimeAggHour);
        d->_cpFailCountType = 5;
        d->_threshold = 10;
        cp()->_reportDef.reset(d);
        cpDef = d;
        def = d;
        engine->_cpFailCount = std::make_unique<Count>(5);
        engine->_reportControl = std::make_unique<ReportControl>("", log, *cpDef, 1);
        // The failures of each element over the report's period.
        CvPackage* elements = package("ElementAndTime");
        ASSERT_TRUE(elements);
        ASSERT_EQ(elements->nFilterables(), 3);
        elements->addAttributeColumn("TotalFailures", CvValue::toType("INT"));
        for (CvObjectBody* o : elements->objects().objects()) {
            const int id = Filterable(o).attrGet("instance_id").getInt();
            elements->column("TotalFailures")->segment(o->rowRef().segment)->setInt(o->rowRef().row,
                                                                                    failures(id));
        }
    }
    static int failures(int instance) { return instance == 101 ? 12 : instance == 102 ? 4 : 30; }
    Engine* cp() { return engine.get(); }
    std::string traces() { return log.traces.str(); }

    CPDef* cpDef = nullptr;
};

TEST_F(CPFail, ElementsUnderTheThresholdLeaveAndTheSummaryPageShowsTheRest) {
    addField("Drops");
    engine->makeCPFailReport();
    const PerformTableHandle* summary = engine->cpFailSummaryTable();
    ASSERT_TRUE(summary && summary->table()) << log.all();
    ASSERT_EQ(summary->table()->rowCount(), 2);
    for (const char* id : {"101", "103"}) {
        const PerformRowHandle row = summary->table()->fetchFirstRow(id, 0);
        ASSERT_TRUE(row.isValid()) << id;
        EXPECT_EQ(text(row->columnValue(1)), std::to_string(failures(std::stoi(id))));
        // Drops 0 to 3 in the report's hours.
        EXPECT_EQ(text(row->columnValue(2)), "6");
    }
    EXPECT_EQ(columnNames(*summary), (std::vector<std::string>{"Id", "Failures", "Column 2"}));
    EXPECT_NE(traces().find("Removing 1 entries from ElementAndTime"), std::string::npos) << traces();
    EXPECT_NE(traces().find("ReportEngine::pruneCPTFailures()"), std::string::npos);
    EXPECT_EQ(package("ElementAndTime")->nFilterables(), 2);
    EXPECT_DOUBLE_EQ(engine->confidenceFactor(), 2.0 / 3.0);
    EXPECT_EQ(log.count("Preparing CPFail Summary Table...\n"), 1u);
    EXPECT_EQ(log.count("EVALUATING CPFAIL TOTAL FAILURES AS: TotalFailures >= 10\n"), 1u) << log.all();
    EXPECT_EQ(log.count("Preparing CPFail Total(Max) Table...\n"), 1u);
    EXPECT_EQ(log.count("Preparing CPFail Total(Sum) Table...\n"), 1u);
    // Over the two remaining elements: their maximum and their sum.
    for (const auto& [one, value] : {std::pair{cp()->_cpFailTable.get(), "6"}, std::pair{cp()->_cpFailTotalTable.get(), "12"}}) {
        ASSERT_TRUE(one && one->table());
        // (The fixture's "All" file holds the ids 1, 2 and 3.)
        const PerformRowHandle row = one->table()->fetchFirstRow("1", 0);
        ASSERT_TRUE(row.isValid());
        EXPECT_EQ(columnNames(*one), (std::vector<std::string>{"Id", "PAD", "Column 2"}));
        EXPECT_EQ(text(row->columnValue(2)), value);
    }
    ASSERT_EQ(engine->_reportControl->pageCount(), 1);
    ReportPage* page = engine->_reportControl->page(0);
    EXPECT_EQ(text(page->name()), "Summary");
    ASSERT_EQ(page->matrixCount(), 1);
    EXPECT_EQ(text(page->matrix(0)->name()), "Summary");
    EXPECT_EQ(page->matrix(0)->dataType(), 1);
    ReportDetail* detail = page->matrix(0)->detail();
    EXPECT_EQ(detail->rows(), 2);
    EXPECT_TRUE(detail->hasMaxRow());
}

TEST_F(CPFail, PCMDCountsSayPCMD) {
    cpDef->_cpFailCountType = 20;
    engine->prepareCPFailSummaryTable();
    EXPECT_EQ(log.count("Preparing PCMD Summary Table...\n"), 1u);
    EXPECT_EQ(log.count("EVALUATING PCMD TOTAL FAILURES AS: TotalFailures >= 10\n"), 1u) << log.all();
}

TEST_F(CPFail, NoElementReachingTheThresholdIsTheNoDataFailure) {
    cpDef->_threshold = 31;
    EXPECT_EQ(tvtest::messageOf([&] { engine->makeCPFailReport(); }).rfind("No data.", 0), 0u);
    EXPECT_EQ(package("ElementAndTime")->nFilterables(), 0);
    EXPECT_FALSE(cp()->_cpFailTable);
    EXPECT_FALSE(cp()->_cpFailTotalTable);
    EXPECT_EQ(engine->_reportControl->pageCount(), 0);
}

TEST_F(CPFail, ThresholdZeroKeepsEveryElement) {
    cpDef->_threshold = 0;
    engine->prepareCPFailSummaryTable();
    ASSERT_TRUE(engine->cpFailSummaryTable());
    EXPECT_EQ(engine->cpFailSummaryTable()->table()->rowCount(), 3);
    EXPECT_EQ(package("ElementAndTime")->nFilterables(), 3);
    EXPECT_DOUBLE_EQ(engine->confidenceFactor(), 1.0);
}

TEST_F(CPFail, MatrixIsNamedByTheDirectoryNumber) {
    struct Case {
        const char* dn;
        const char* name;
        bool logged;
    };
    for (const Case& c : {Case{"6305551234", "(630) 555-1234", false}, Case{"5551234", "5551234", true},
                          Case{"", "Summary", false}}) {
        cpDef->_dn = c.dn;
        const size_t before = log.messages.size();
        if (!engine->cpFailSummaryTable()) engine->makeCPFailReport();
        else engine->doCPFailSummary();
        ReportControl& control = *engine->_reportControl;
        ReportPage* page = control.page(control.pageCount() - 1);
        ASSERT_TRUE(page && page->matrix(0)) << c.dn;
        EXPECT_EQ(text(page->matrix(0)->name()), c.name) << c.dn;
        std::string added;
        for (size_t i = before; i < log.messages.size(); ++i) added += log.messages[i];
        EXPECT_EQ(added.find("Unrecognized raw phone number") != std::string::npos, c.logged) << added;
    }
    EXPECT_EQ(engine->_reportControl->pageCount(), 3);
}

TEST_F(CPFail, NoPageWithoutTheTotalRow) {
    engine->prepareCPFailSummaryTable();
    engine->prepareCPFailMaxTable();
    // A total table without the row "1": the summary table's rows are keyed by element.
    cp()->_cpFailTotalTable = std::make_unique<PerformTableHandle>(*engine->cpFailSummaryTable());
    engine->doCPFailSummary();
    EXPECT_EQ(engine->_reportControl->pageCount(), 0);
    cp()->_cpFailTotalTable.reset();
    engine->doCPFailSummary();
    EXPECT_EQ(engine->_reportControl->pageCount(), 0);
    engine->prepareCPFailSumTable();
    engine->doCPFailSummary();
    EXPECT_EQ(engine->_reportControl->pageCount(), 1);
}

TEST_F(CPFail, WithoutACountTheLabelEntityMustHaveAContext) {
    engine->_cpFailCount.reset();
    // The fixture's dictionary has neither "VoiceLAF" nor "ECP".
    for (const auto& [type, entity] : {std::pair{5, "VoiceLAF"}, std::pair{20, "ECP"}}) {
        cpDef->_cpFailCountType = type;
        EXPECT_EQ(tvtest::messageOf([&] { engine->prepareCPFailSummaryTable(); }),
                  std::string("No entity context for label entity ") + entity);
        EXPECT_EQ(engine->_prunedInstances.entries(), 0u);
        EXPECT_FALSE(engine->cpFailSummaryTable());
    }
    // "Cell" is the fixture's cell: the threshold over the report entity comes next, and
    // this dictionary has no TotalFailures to warp.
    cpDef->_cpFailCountType = 1;
    const std::string message = tvtest::messageOf([&] { engine->prepareCPFailSummaryTable(); });
    EXPECT_NE(message.find("sum(cell, TotalFailures) >= 10"), std::string::npos) << message;
    EXPECT_EQ(package("ElementAndTime")->nFilterables(), 3);
}

TEST_F(CPFail, TotalFailuresTheDictionaryLacksIsRefused) {
    engine->_cpFailCount.reset();
    const std::string message = tvtest::messageOf([&] { engine->addCPFailTotalFailures(); });
    EXPECT_EQ(message.rfind("ReportEngine::addCPFailTotalFailures() ", 0), 0u) << message;
    EXPECT_EQ(message.back(), '.');
    EXPECT_NE(traces().find("ReportEngine::addCPFailTotalFailures"), std::string::npos);
}

}  // namespace
