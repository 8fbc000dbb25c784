// The call-processing-failure gateway definition and packages: a recording count (which
// implements the count interface and records the calls it receives) and the recording
// builder for the texts and calls; the missing-data package and the handoff counts loaded
// for real through the traffic gateway builder and the database repository, over task 7:
// five quarter-hour stamps from 10:00 on 2024-03-01, cells 1001 and 1002 of entity 3 (and
// 1003 of entity 4) in its scenario.
#include "trafficstore/cpfailpackages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "callfail/cpfailcount.h"
#include "dbext/dbmanager.h"
#include "formula/value.h"
#include "testsupport/gatewaydeffixture.h"
#include "gwmodel/package.h"
#include "kit/db.h"
#include "poollogin.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/thrown.h"

namespace {

using tvtest::messageOf;

// Built by append: g++ 12 -O3 warns falsely on "literal" + std::string.
std::string call(const char* head, const std::string& rest) {
    std::string text(head);
    text += rest;
    return text;
}

// A count that records what it is asked, with a type and summary FROM clause of choice.
class RecordingCount : public CPFailCount {
  public:
    explicit RecordingCount(int type, const char* from = "") : _type(type), _from(from) {}
    mutable std::vector<std::string> calls;
    int type() const override { return _type; }
    RWEString summaryFromClause() const override { return _from; }
    RWEString summaryGroupBy() const override { return "\"left\".cell"; }
    void buildFields(ReportGatewayBuilder& b) const override {
        calls.push_back("buildFields");
        b.dbAddField("Failures", "INT", "count(*)");
    }
    void buildSummaryFields(ReportGatewayBuilder& b) const override {
        calls.push_back("buildSummaryFields");
        b.dbAddField("cell", "INT", "\"left\".cell");
    }
    void addClassIndexes(ReportGatewayBuilder&, const RWEString& name) const override {
        calls.push_back(call("addClassIndexes(", name.data()) + ")");
    }
    void addClassRelations(ReportGatewayBuilder&, const RWEString& name) const override {
        calls.push_back(call("addClassRelations(", name.data()) + ")");
    }
    RWEString condition(const RWEString& task, int entity, const RWEString& between,
                        CvTimeAggregation aggregation) const override {
        calls.push_back(call("condition(", task.data()) + ", " + std::to_string(entity) + ", " + between.data() +
                        ", " + std::to_string(static_cast<int>(aggregation.type())) + ")");
        return "FROM recorded";
    }

  private:
    int _type;
    RWEString _from;
};

// A CP-fail report over gwdef's report: its definition in place of the plain one.
struct CPFailReport {
    CPFailReport(CPFailCount* count, const char* templateName = "", gwdef::ReportSetup setup = gwdef::ReportSetup())
        : base(setup),
          def(&base.content, setup.login, base.control, "cvc_hourly", &base.scope, setup.focal, "Traffic", nullptr,
              &base.data, count, templateName) {
        base.data.task = 7;
    }
    gwdef::Report base;
    CPFailGatewayDef def;
};

std::string traced(const std::function<void()>& f) {
    tvtest::captureStderr();
    f();
    return tvtest::capturedStderr();
}

int lines(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---------------------------------------------------------------- without a database

TEST(CPFailGatewayDef, EntityPackagesAreMadeOnceWithOneTraceLine) {
    for (int type : {0, 3, 7, 20}) {
        RecordingCount count(type);
        CPFailReport r(type ? &count : nullptr);
        ReportPackageDef* first = nullptr;
        const std::string trace = traced([&] { first = r.def.packageDef("cell", "3", 0); });
        EXPECT_EQ(lines(trace, "entity := 3"), 1) << trace;
        EXPECT_NE(trace.find("CPFailGatewayDef::packageDef()"), std::string::npos) << trace;
        EXPECT_EQ(traced([&] { EXPECT_EQ(r.def.packageDef("cell", "9", 1), first); }), "");
        EXPECT_EQ(r.def.packageCount(), 1);
        EXPECT_EQ(dynamic_cast<CPFailHOPackageDef*>(first) != nullptr, type == 7) << type;
        EXPECT_NE(dynamic_cast<CPFailPackageDef*>(first), nullptr);
        EXPECT_EQ(r.def.cpFailCount(), type ? &count : nullptr);
        EXPECT_EQ(r.def.handoff(), type == 7 ? 1 : 0);
        EXPECT_EQ(first->isFocal(), 1);
        EXPECT_EQ(first->repositoryType(), CvRepository::DATABASE);
        EXPECT_EQ(first->aggregated(), 1);
    }
}

TEST(CPFailGatewayDef, SummaryAndMissingPackagesKeepTheFirst) {
    RecordingCount count(3);
    CPFailReport r(&count);
    ReportPackageDef* s = r.def.summaryPackageDef(1, "3");
    EXPECT_EQ(r.def.summaryPackageDef(1, "4"), s);
    EXPECT_EQ(s->name(), "ElementAndTime");
    EXPECT_NE(dynamic_cast<CPFailSummaryDef*>(s), nullptr);
    EXPECT_EQ(r.def.summaryPackageDef(2, "3")->name(), "TimeAndElement");
    EXPECT_EQ(r.def.summaryPackageDef(0, "3")->strategy(), 2);  // the one "TimeAndElement"
    EXPECT_EQ(r.def.packageCount(), 2);

    // The missing-data package, on the CP-fail and on the plain gateway definition.
    gwdef::Report plain;
    for (ReportGatewayDef* def : {static_cast<ReportGatewayDef*>(&r.def), &plain.def}) {
        def->addMissingPackageDef("3");
        def->addMissingPackageDef("4");
        auto* missing = dynamic_cast<CPFailMissingDef*>(def->lookupPackageDef("Missing"));
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->entityId(), "3");
        EXPECT_EQ(missing->isFocal(), 0);
        EXPECT_EQ(def->cpFailCount() == nullptr, def == &plain.def);
    }
}

TEST(CPFailPackageDef, AttributesAreSummedAndTheScenarioEntityTraced) {
    RecordingCount count(3);
    CPFailReport r(&count);
    ReportPackageDef* cell = r.def.packageDef("cell", "3", 0);
    ReportAttributeDef* a = cell->addAttribute(INT, "Drops", "cpf", "drops", "avg", "", "0", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->aggregate(), "sum");
    EXPECT_EQ(cell->addAttribute(INT, "Drops", "cpf", "drops", "max", "", "0", 0), a);
    EXPECT_EQ(cell->addAttribute(FLOAT, "Drops", "cpf", "drops", "max", "", "0", 0), nullptr);
    EXPECT_EQ(cell->entityIdForScenario(), "");
    const std::string trace = traced([&] { cell->setEntityIdForScenario("5"); });
    EXPECT_NE(trace.find("CPFailPackageDef::setEntityIdForScenario"), std::string::npos) << trace;
    EXPECT_NE(trace.find("entity id = 5"), std::string::npos) << trace;
    EXPECT_EQ(cell->entityIdForScenario(), "5");
    EXPECT_EQ(cell->entityId(), "3");

    // The missing-data package keeps its entity id there, without a trace.
    r.def.addMissingPackageDef("3");
    ReportPackageDef* missing = r.def.lookupPackageDef("Missing");
    EXPECT_EQ(traced([&] { missing->setEntityIdForScenario("8"); }), "");
    EXPECT_EQ(missing->entityId(), "8");
}

// Option words as the handoff package reads them from the template name.
TEST(CPFailHOPackageDef, OptionWords) {
    const struct {
        const char* templateName;
        const char* trace;
    } cases[] = {
        {"Handoff Analysis New Cell", "A:= 1 S:= 0 NCT:= 2 OCT:= 0"},
        {"", "A:= 0 S:= 1 NCT:= 0 OCT:= 0"},
        {"NCT and OCT", "A:= 0 S:= 1 NCT:= 2 OCT:= 1"},
        {"new cell old cell analysis", "A:= 0 S:= 1 NCT:= 0 OCT:= 0"},
        {"Analysis Summary", "A:= 1 S:= 1 NCT:= 0 OCT:= 0"},
        {"Old Cell System Analysis", "A:= 1 S:= 1 NCT:= 0 OCT:= 1"},
        {"AnalysisOCTNew Cell", "A:= 1 S:= 0 NCT:= 2 OCT:= 1"},
    };
    RecordingCount count(7);
    for (const auto& c : cases) {
        CPFailHOPackageDef p("cell", nullptr, "3", c.templateName);
        const std::string trace = traced([&] { p.getOptions(); });
        EXPECT_NE(trace.find(std::string("CPFailHOPackageDef::getOptions")), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.trace), std::string::npos) << c.templateName << ": " << trace;
    }
}

TEST(CPFailSummaryDef, ConditionsThatNeedNoTimeRange) {
    RecordingCount noFrom(3);
    CPFailReport r(&noFrom);
    auto* element = static_cast<CPFailSummaryDef*>(r.def.summaryPackageDef(1, "3"));
    EXPECT_EQ(element->dbCondition(7), "");
    auto* time = static_cast<CPFailSummaryDef*>(r.def.summaryPackageDef(2, "3"));
    EXPECT_EQ(time->dbCondition(7), "FROM rg_dtscope WHERE rg_dtscope.task_id = 7");

    gwdef::RecordingBuilder b(7);
    element->build(b);
    time->build(b);
    EXPECT_EQ(b.calls, (std::vector<std::string>{
                           "dbAddClass(ElementAndTime, 3, {Comment=CPFailSummaryDef, Condition=})",
                           "dbAddField(cell, INT, \"left\".cell)",
                           "dbAddField(TotalFailures, INT, sum(TotalFailures))",
                           "dbAddField(All, INT, 1)",
                           "addRelation(All, All, Id, ElementAndTime, )",
                           "relationField(All)",
                           "dbAddClass(TimeAndElement, 3, {Comment=CPFailSummaryDef, Condition=FROM rg_dtscope WHERE "
                           "rg_dtscope.task_id = 7})",
                           "dbAddField(tstamp_id, INT, rg_dtscope.tstamp_id)",
                           "dbAddField(tstamp, STRING, rg_dtscope.tstamp)",
                           "addIndex(Id, unique, sorted)",
                           "indexField(tstamp_id)",
                           "dbAddField(All, INT, 1)",
                           "addRelation(All, All, Id, TimeAndElement, )",
                           "relationField(All)",
                       }));
    EXPECT_EQ(noFrom.calls, std::vector<std::string>{"buildSummaryFields"});

    // From type 20 each row counts one failure.
    RecordingCount pcmd(20);
    CPFailReport p(&pcmd);
    gwdef::RecordingBuilder pb(7);
    p.def.summaryPackageDef(1, "3")->build(pb);
    EXPECT_EQ(pb.calls[2], "dbAddField(TotalFailures, INT, 1)");
}

TEST(CPFailPackages, WithoutACountOrWithABadEntityIdNothingIsMade) {
    CPFailReport r(nullptr);
    gwdef::RecordingBuilder b(7);
    EXPECT_EQ(messageOf([&] { r.def.packageDef("cell", "3", 0)->build(b); }),
              "CPFailPackageDef: the package cell needs the report's call-failure count");
    EXPECT_EQ(static_cast<CPFailSummaryDef*>(r.def.summaryPackageDef(1, "3"))->dbCondition(7), "");
    EXPECT_EQ(messageOf([&] { r.def.summaryPackageDef(1, "3")->build(b); }),
              "CPFailPackageDef: the package ElementAndTime needs the report's call-failure count");

    RecordingCount count(3, "FROM cpf \"left\", rg_scenario, rg_dtscope WHERE 1 = 1");
    CPFailReport s(&count);
    s.def.summaryPackageDef(1, "3 or 1=1");
    s.def.addMissingPackageDef("3 or 1=1");
    for (const char* name : {"ElementAndTime", "Missing"}) {
        gwdef::RecordingBuilder sb(7);
        EXPECT_NE(messageOf([&] { s.def.lookupPackageDef(name)->build(sb); }).find("3 or 1=1"), std::string::npos)
            << name;
        EXPECT_EQ(sb.calls, std::vector<std::string>{}) << name;
    }
    EXPECT_EQ(count.calls, std::vector<std::string>{});
}

// ---------------------------------------------------------------- on the cluster

class CPFailDatabase : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        poolLogin.emplace("tg4-secret");
        conn = open().connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        for (const char* sql : {
                 "DELETE FROM rg_dtscope WHERE task_id = 7",
                 "INSERT INTO rg_dtscope SELECT 7, t, extract(epoch FROM t)::int FROM generate_series("
                 "timestamp '2024-03-01 10:00', timestamp '2024-03-01 11:00', interval '15 minutes') t",
                 "DELETE FROM rg_scenario WHERE task_id = 7",
                 "INSERT INTO rg_scenario (task_id, instance_id, entity_id) VALUES (7, 1001, 3), (7, 1002, 3),"
                 " (7, 1003, 4)",
                 "DELETE FROM cv_available_data",
                 "DELETE FROM cv_file_control",
                 "INSERT INTO cv_file_control (file_type_id, file_type) VALUES ('c1', 'Cph'), ('p1', 'PCMD')",
                 "INSERT INTO cv_available_data VALUES ('c1', 1001, '2024-03-01 10:00'),"
                 " ('p1', 1001, '2024-03-01 10:15'), ('c1', 1002, '2024-03-01 11:00')",
                 "DELETE FROM cvn_cpf_handoff",
                 // Old cell, new cell, time, message: 1001 -> 2001 twice, 2002 -> 1002,
                 // 1001 -> 1002, one outside the range, one between cells of no scenario,
                 // one from the cell of entity 4.
                 "INSERT INTO cvn_cpf_handoff (handoff_id, from_tstamp, dir_no, serial_no, from_instance_id,"
                 " from_systemid, from_ecp, from_cell, from_phy_antenna_face, from_server_grp_no, from_mesgname,"
                 " to_instance_id, to_systemid, to_ecp, to_cell, to_phy_antenna_face, to_server_grp_no,"
                 " to_mesgname) VALUES"
                 " (1, '2024-03-01 10:05', 1, 11, 1001, 1, 2, 1, 0, 1, 'HOREQ', 2001, 1, 2, 21, 1, 1, 'NORES'),"
                 " (2, '2024-03-01 10:20', 1, 12, 1001, 1, 2, 1, 0, 1, 'HOREQ', 2001, 1, 2, 21, 1, 1, 'NORES'),"
                 " (3, '2024-03-01 10:30', 2, 13, 2002, 1, 3, 22, 2, 1, 'HOREQ', 1002, 1, 2, 2, 0, 1, 'BLOCK'),"
                 " (4, '2024-03-01 10:45', 1, 14, 1001, 1, 2, 1, 0, 1, 'HOREQ', 1002, 1, 2, 2, 0, 1, 'NORES'),"
                 " (5, '2024-03-01 12:00', 1, 15, 1001, 1, 2, 1, 0, 1, 'HOREQ', 2001, 1, 2, 21, 1, 1, 'NORES'),"
                 " (6, '2024-03-01 10:10', 1, 16, 2001, 1, 2, 21, 1, 1, 'HOREQ', 2002, 1, 3, 22, 2, 1, 'NORES'),"
                 " (7, '2024-03-01 10:10', 1, 17, 1003, 1, 4, 3, 0, 1, 'HOREQ', 2001, 1, 2, 21, 1, 1, 'NORES')",
             }) {
            RWDBResult result = conn.executeSql(sql);
            ASSERT_TRUE(result.isValid()) << sql << ": " << result.status().message();
        }
    }
    void TearDown() override {
        RWEDBManager::tidy();
        poolLogin.reset();
    }
    static gwdef::ReportSetup setup() {
        gwdef::ReportSetup s;
        s.login = DbConnectionDef(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), RWEString());
        return s;
    }

    // A real gateway whose classes the caller declares through a traffic gateway builder,
    // then loaded from the database.
    struct Loaded {
        explicit Loaded(const DbConnectionDef& login)
            : factory(new CvDbRepositoryFactory(16, nullptr, 0, nullptr)), loader(gateway, factory),
              builder(gateway, loader, 7) {
            CvNamedValuePairs settings;
            settings.add("SID", login.sid());
            settings.add("User", login.username());
            settings.add("Password", login.password());
            builder.repository(login.sid(), settings);
        }
        void load() {
            gateway.createRelationColumns();
            loader.loadGateway();
        }
        // Each object's fields, in the order given, joined by ",", sorted, joined by ";".
        std::string rows(const char* package, const std::vector<const char*>& fields) {
            CvPackage* p = gateway.findPackage(package);
            if (!p) return std::string("(no package ") + package + ")";
            std::vector<std::string> out;
            for (CvObjectBody* o : p->objects().objects()) {
                std::string row;
                for (const char* f : fields) {
                    CvValue v(p->column(f)->value(o->rowRef()));
                    RWEString s;
                    if (!v.isNull()) v.valueAsString(s);
                    if (!row.empty()) row += ",";
                    row += v.isNull() ? "null" : s.data();
                }
                out.push_back(row);
            }
            std::sort(out.begin(), out.end());
            std::string all;
            for (const auto& r : out) {
                if (!all.empty()) all += ";";
                all += r;
            }
            return all;
        }
        CvGateway gateway;
        CvRepositoryFactory factory;
        CvGatewayLoader loader;
        TrafficGatewayBuilder builder;
    };

    RWDBConnection conn;
    std::optional<tvtest::PoolLogin> poolLogin;
};

TEST_F(CPFailDatabase, MissingDataOfTheCountsFileType) {
    const struct {
        int type;  // 0: no count
        int pairs;
        const char* some;  // one pair that must be there
    } cases[] = {
        {0, 8, "1001,2024-03-01 10:15:00,0"},
        {3, 8, "1002,2024-03-01 10:00:00,0"},
        {20, 9, "1001,2024-03-01 10:00:00,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        RecordingCount count(c.type);
        CPFailReport r(c.type ? &count : nullptr, "", setup());
        r.def.addMissingPackageDef("3");
        Loaded g(setup().login);
        r.def.lookupPackageDef("Missing")->build(g.builder);
        g.load();
        const std::string rows = g.rows("Missing", {"instance_id", "tstamp", "IsValid"});
        EXPECT_EQ(g.gateway.findPackage("Missing")->nFilterables(), c.pairs) << rows;
        EXPECT_NE(rows.find(c.some), std::string::npos) << rows;
        EXPECT_EQ(rows.find(c.type >= 20 ? "1001,2024-03-01 10:15" : "1001,2024-03-01 10:00"), std::string::npos);
        EXPECT_EQ(rows.find("1003"), std::string::npos) << rows;
    }
}

TEST_F(CPFailDatabase, HandoffCountsThroughTheBuilderAndTheRepository) {
    const RWEString between =
        "BETWEEN to_date('2024-03-01 10:00:00', 'YYYY-MM-DD HH24:MI:SS') AND to_date('2024-03-01 11:00:00', "
        "'YYYY-MM-DD HH24:MI:SS')";
    const struct {
        CPFailHandoff::SummaryType type;
        int entity;
        const char* analysis;  // rowid, serial number, message
        const char* summary;   // count, old cell, new cell, message
    } cases[] = {
        {CPFailHandoff::OldCell, 3, "1,11,NORES;2,12,NORES;4,14,NORES", "1,1,2,NORES;2,1,21,NORES"},
        {CPFailHandoff::NewCell, 3, "3,13,BLOCK;4,14,NORES", "1,1,2,NORES;1,22,2,BLOCK"},
        {CPFailHandoff::BothCells, 3, "1,11,NORES;2,12,NORES;3,13,BLOCK;4,14,NORES",
         "1,1,2,NORES;1,22,2,BLOCK;2,1,21,NORES"},
        {CPFailHandoff::OldCell, 0, "1,11,NORES;2,12,NORES;4,14,NORES;7,17,NORES", "1,1,2,NORES;1,3,21,NORES;2,1,21,NORES"},
        {CPFailHandoff::OldCell, 4, "7,17,NORES", "1,3,21,NORES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " entity " + std::to_string(c.entity));
        CPFailHandoffAnalysis analysis(c.type);
        CPFailHandoffSummary summary(c.type);
        EXPECT_EQ(analysis.type(), 7);
        EXPECT_EQ(summary.summaryType(), c.type);
        EXPECT_EQ(analysis.summaryFromClause(), "");
        Loaded g(setup().login);
        for (const auto& [name, count] :
             {std::pair<const char*, CPFailCount*>{"CPFHOANA", &analysis}, {"CPFHOSUM", &summary}}) {
            g.builder.addClass(name);
            CvNamedValuePairs values;
            values.add("Condition", count->condition("7", c.entity, between, CvTimeAggregation(TimeAggNone)));
            g.builder.createRepository(name, CvRepository::DATABASE, values);
            count->buildFields(g.builder);
        }
        g.load();
        EXPECT_EQ(g.rows("CPFHOANA", {"rowid", "serial_no", "to_mesgname"}), c.analysis);
        EXPECT_EQ(g.rows("CPFHOSUM", {"failure_count", "from_cell", "to_cell", "to_failure_mesg"}), c.summary);
    }
    // Every field of the analysis class, of one row.
    Loaded g(setup().login);
    CPFailHandoffAnalysis analysis(CPFailHandoff::NewCell);
    g.builder.addClass("CPFHOANA");
    CvNamedValuePairs values;
    values.add("Condition", analysis.condition("7", 3, between, CvTimeAggregation(TimeAggNone)));
    g.builder.createRepository("CPFHOANA", CvRepository::DATABASE, values);
    analysis.buildFields(g.builder);
    g.load();
    EXPECT_EQ(g.rows("CPFHOANA", {"rowid", "from_tstamp", "dir_no", "serial_no", "from_systemid", "from_ecp",
                                  "from_cell", "from_phy_antenna_face", "from_server_grp_no", "to_systemid", "to_ecp",
                                  "to_cell", "to_phy_antenna_face", "to_server_grp_no", "to_mesgname",
                                  "from_mesgname"}),
              "3,2024-03-01 10:30:00,2,13,1,3,22,2,1,1,2,2,0,1,BLOCK,HOREQ;"
              "4,2024-03-01 10:45:00,1,14,1,2,1,0,1,1,2,2,0,1,NORES,HOREQ");

    // A task id that is not a number, or no time range, makes no SQL.
    EXPECT_NE(messageOf([&] { analysis.condition("7 or 1=1", 3, between, CvTimeAggregation()); }).find("7 or 1=1"),
              std::string::npos);
    EXPECT_EQ(messageOf([&] { analysis.condition("7", 3, "  ", CvTimeAggregation()); }),
              "CPFailHandoff: the report of task 7 has no time range");
}

// The tests below read the report's time range from the task's rg_dtscope rows.

std::string classes(const gwdef::RecordingBuilder& b) {
    std::string out;
    for (const std::string& call : b.calls)
        if (call.rfind("dbAddClass(", 0) == 0) {
            if (!out.empty()) out += " ";
            out += call.substr(11, call.find(',') - 11);
        }
    return out;
}

TEST_F(CPFailDatabase, HandoffClassesFromTheOptionWords) {
    const struct {
        const char* templateName;
        const char* trace;
        const char* classes;
        const char* cells;  // how the handoff counts pick the scenario's cells
    } cases[] = {
        {"Handoff Analysis New Cell", "A:= 1 S:= 0 NCT:= 2 OCT:= 0", "CPFHOANA", "= \"left\".to_instance_id"},
        {"", "A:= 0 S:= 1 NCT:= 0 OCT:= 0", "CPFHOSUM", "IN (\"left\".from_instance_id, \"left\".to_instance_id)"},
        {"NCT and OCT", "A:= 0 S:= 1 NCT:= 2 OCT:= 1", "CPFHOSUM",
         "IN (\"left\".from_instance_id, \"left\".to_instance_id)"},
        {"Old Cell", "A:= 0 S:= 1 NCT:= 0 OCT:= 1", "CPFHOSUM", "= \"left\".from_instance_id"},
        {"new cell", "A:= 0 S:= 1 NCT:= 0 OCT:= 0", "CPFHOSUM",
         "IN (\"left\".from_instance_id, \"left\".to_instance_id)"},
        {"Analysis Summary", "A:= 1 S:= 1 NCT:= 0 OCT:= 0", "CPFHOANA CPFHOSUM",
         "IN (\"left\".from_instance_id, \"left\".to_instance_id)"},
    };
    RecordingCount count(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateName);
        CPFailReport r(&count, c.templateName, setup());
        auto* p = dynamic_cast<CPFailHOPackageDef*>(r.def.packageDef("cell", "3", 0));
        ASSERT_NE(p, nullptr);
        gwdef::RecordingBuilder b(7);
        const std::string trace = traced([&] { p->buildPrivate(b); });
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        EXPECT_NE(trace.find(std::string("CPFailHOPackageDef::_templateName := ") + c.templateName), std::string::npos)
            << trace;
        EXPECT_EQ(classes(b), c.classes);
        for (const auto& [name, parts] : b.statements) {
            EXPECT_NE(parts[0].find(c.cells), std::string::npos) << name << ": " << parts[0];
            EXPECT_NE(parts[0].find(r.def.betweenTimes().data()), std::string::npos) << parts[0];
        }
    }
}

TEST_F(CPFailDatabase, EntityPackageAsksTheCountInOrder) {
    const struct {
        const char* scenarioEntity;  // null: never set
        int number;
    } cases[] = {{nullptr, 0}, {"5", 5}, {"x5", 0}, {"", 0}};
    for (const auto& c : cases) {
        RecordingCount count(3);
        CPFailReport r(&count, "", setup());
        ReportPackageDef* cell = r.def.packageDef("cell", "3", 0);
        if (c.scenarioEntity) cell->setEntityIdForScenario(c.scenarioEntity);
        cell->addAttribute(INT, "Drops", "cpf", "drops", "avg", "", "0", 0);
        gwdef::RecordingBuilder b(7);
        cell->build(b);
        const std::string between = r.def.betweenTimes().data();
        EXPECT_EQ(count.calls,
                  (std::vector<std::string>{call("condition(7, ", std::to_string(c.number)) + ", " + between + ", " +
                                                std::to_string(static_cast<int>(r.def.timeAggregation().type())) + ")",
                                            "buildFields", "addClassRelations(cell)", "addClassIndexes(cell)"}));
        EXPECT_EQ(b.calls, (std::vector<std::string>{"dbAddClass(cell, 3, {Comment=CPFailPackageDef, Condition=FROM "
                                                     "recorded})",
                                                     "dbAddField(Failures, INT, count(*))",
                                                     "dbAddField(Drops, INT, sum(drops))"}));
    }
}

TEST_F(CPFailDatabase, ElementSummaryWithTheCountsFromClause) {
    for (int type : {3, 20}) {
        RecordingCount count(type, "FROM cpf \"left\", rg_scenario, rg_dtscope WHERE 1 = 1");
        CPFailReport r(&count, "", setup());
        auto* s = static_cast<CPFailSummaryDef*>(r.def.summaryPackageDef(1, "3"));
        EXPECT_EQ(s->dbCondition(7), "FROM cpf \"left\", rg_scenario, rg_dtscope WHERE 1 = 1 AND rg_dtscope.task_id = 7"
                                     " AND rg_scenario.task_id = 7 AND rg_scenario.entity_id = 3 AND \"left\"." +
                                         std::string(type >= 20 ? "tstamp " : "mtstamp ") +
                                         r.def.betweenTimes().data() + " GROUP BY \"left\".cell");
    }
}

TEST_F(CPFailDatabase, HandoffPackageLoadedThroughTheBuilderAndTheRepository) {
    CPFailHandoffAnalysis count(CPFailHandoff::BothCells);
    CPFailReport r(&count, "Handoff Analysis Summary", setup());
    ReportPackageDef* cell = r.def.packageDef("cell", "3", 0);
    Loaded g(setup().login);
    cell->build(g.builder);
    g.load();
    // The scenario entity was never set: the cells of every entity of the task.
    EXPECT_EQ(g.rows("CPFHOANA", {"rowid"}), "1;2;3;4;7");
    EXPECT_EQ(g.rows("cell", {"rowid"}), "1;2;3;4;7");
    EXPECT_EQ(g.rows("CPFHOSUM", {"failure_count", "from_cell", "to_cell"}), "1,1,2;1,22,2;1,3,21;2,1,21");
}

// The element counts of every type over their failure tables: the entity package loaded
// through the builder and the repository, and the element summary's SQL, both equal to a
// sum over the table computed here, with and without a directory number.
TEST_F(CPFailDatabase, ElementCountsSumTheirFailureTables) {
    for (const char* sql : {
             "DELETE FROM cvn_cpf_count",
             "DELETE FROM cvn_cpf_pcmd",
             // Every type, element and quarter hour from 09:45 to 11:15; some rows of one number.
             "INSERT INTO cvn_cpf_count SELECT t, i, s, CASE WHEN i = 1001 AND t % 2 = 1 THEN '6305551234' END,"
             " t * 3 + i % 7 + extract(minute FROM s)::int FROM generate_series(1, 6) t,"
             " unnest(ARRAY[1001, 1002, 1003, 2001]) i, generate_series(timestamp '2024-03-01 09:45',"
             " timestamp '2024-03-01 11:15', interval '15 minutes') s",
             "INSERT INTO cvn_cpf_pcmd (count_type, instance_id, tstamp, dir_no) SELECT 20 + g % 2,"
             " (ARRAY[1001, 1002, 1003, 2001])[1 + g % 4], timestamp '2024-03-01 09:50' + g * interval '4 minutes',"
             " CASE WHEN g % 3 = 0 THEN '6305551234' END FROM generate_series(0, 24) g",
         }) {
        RWDBResult result = conn.executeSql(sql);
        ASSERT_TRUE(result.isValid()) << sql << ": " << result.status().message();
    }
    const auto value = [this](const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        if (!r.isValid()) return "error: " + std::string(r.status().message().data()) + " in " + sql;
        RWDBReader rd = r.table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return std::string(v.data());
    };
    // "instance:failures" per element, in instance order.
    const auto perElement = [&](const std::string& rows) {
        return value("SELECT string_agg(instance_id || ':' || f, ';' ORDER BY instance_id) FROM (" + rows + ") x");
    };
    for (int type : {1, 2, 3, 4, 5, 6, 20, 21}) {
        for (const char* dn : {"", "6305551234"}) {
            const std::string what = std::to_string(type) + " " + dn;
            std::unique_ptr<CPFailCount> count(CPFailFactory::create(static_cast<CPFailCountType>(type), dn));
            ASSERT_TRUE(count) << what;
            CPFailReport r(count.get(), "", setup());
            const bool pcmd = type >= 20;
            const std::string between = r.def.betweenTimes().data();
            const std::string expected = perElement(
                std::string("SELECT instance_id, ") + (pcmd ? "count(*)" : "sum(totalfailures)") + " AS f FROM " +
                (pcmd ? "cvn_cpf_pcmd" : "cvn_cpf_count") + " WHERE count_type = " + std::to_string(type) +
                (*dn ? std::string(" AND dir_no = '") + dn + "'" : std::string()) +
                " AND instance_id IN (SELECT instance_id FROM rg_scenario WHERE task_id = 7 AND entity_id = 3) AND " +
                (pcmd ? "tstamp " : "mtstamp ") + between + " GROUP BY instance_id");
            ASSERT_EQ(expected.find("error"), std::string::npos) << expected;
            // Even types have no rows of the number.
            if (!*dn || type % 2 == 1) {
                ASSERT_FALSE(expected.empty()) << what << " " << between;
            }

            // The entity package of the scenario entity 3, loaded.
            ReportPackageDef* cell = r.def.packageDef("cell", "3", 0);
            cell->setEntityIdForScenario("3");
            Loaded g(setup().login);
            cell->build(g.builder);
            g.load();
            CvPackage* loaded = g.gateway.findPackage("cell");
            ASSERT_TRUE(loaded) << what;
            std::map<int, long> sums;
            for (CvObjectBody* o : loaded->objects().objects())
                sums[CvValue(loaded->column("instance_id")->value(o->rowRef())).getInt()] +=
                    CvValue(loaded->column("TotalFailures")->value(o->rowRef())).getInt();
            std::string got;
            for (const auto& [instance, sum] : sums) {
                if (!got.empty()) got += ';';
                got += std::to_string(instance);
                got += ':';
                got += std::to_string(sum);
            }
            EXPECT_EQ(got, expected) << what;

            // The element summary's statement, as the summary package makes it.
            auto* summary = static_cast<CPFailSummaryDef*>(r.def.summaryPackageDef(1, "3"));
            const std::string statement = std::string("SELECT \"left\".instance_id, ") +
                                          (pcmd ? "1" : "sum(TotalFailures)") + " AS t " +
                                          summary->dbCondition(7).data();
            EXPECT_EQ(perElement("SELECT instance_id, sum(t) AS f FROM (" + statement + ") s GROUP BY instance_id"),
                      expected)
                << what << ": " << statement;
        }
    }
}

}  // namespace
