// The report engine's field expressions over the gateway factory's dictionary
// (gatewayfactoryfixture.h, context 3, the report on CELL): the label fix, field texts,
// compiling with warping, the registration of attributes in a gateway definition, the
// validity text, the dd_debug expansion and the user-defined report's file name and
// control section.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "dictmodel/contexts.h"
#include "dictmodel/instancetable.h"
#include "enginefixture.h"
#include "formula/expression.h"
#include "gatewayfactoryfixture.h"
#include "reportcore/reportengine.h"
#include "reportgen/reportspoolfile.h"
#include "reportcore/trafficfieldexpansion.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/storedsummary.h"
#include "trafficstore/packagedefs.h"
#include "dictmodel/attributes.h"
#include "reportdefs/reportfieldexpression.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "tablefixture.h"
#include "dictmodel/clusters.h"
#include "dictmodel/entity.h"
#include "gwmodel/definition.h"
#include "hubclient/xmlresponse.h"
#include "kitext/tokenizer.h"
#include "reportcore/resultcluster.h"
#include <tuple>
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/reportpackagedef.h"

namespace {

using rgf::text;
using tvtest::messageOf;

// An engine whose definition, dictionary, contexts and gateway definition the test gives,
// as the report's configuration and gateway build would.
class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_constantRGReap;
    using ReportEngine::_entityContext;
    using ReportEngine::_gatewayDef;
    using ReportEngine::_trafficFieldExpansion;
    using enginetest::Engine::Engine;

    enginetest::Def& setUp(LogUser& log, PRContextManagerHandle handle, const char* entity = "7") {
        enginetest::Def& def = define(log, "42");
        def.setContextId("3");
        def.setEntityId(entity);
        _ddHandle = handle;
        _contextResolver = std::make_unique<EntityContextResolver>(handle, "3");
        _entityContext = handle.getBody()->findEntityContext("3", entity);
        _gatewayDef = std::make_unique<ReportGatewayDef>(&def, def.database(), def.aggregationController(), RWEString(),
                                                         &scope, entity, "3", nullptr, this);
        return def;
    }
    AbsoluteDateTimeScope scope{"42", 24};
};

struct Fixture {
    explicit Fixture(const char* reap = "cvn_cell_h.calls + cvn_cell_h.drops") : handle(rgf::dictionary(reap)) {
        // Element aggregation none (N) on CELL and SECTOR; time average (a) and standard
        // deviation (d) of raw counters on CELL.
        PRContextManager* m = handle.getBody();
        PREntityContext* cell = m->findEntityContext("3", "7");
        cell->addAttribute("ncount", "INT", "N", "N", "N", "", "", m->findTableSet("10"), "ncount", "120",
                           CvRepository::DATABASE);
        cell->addAttribute("acount", "INT", "a", "a", "a", "", "", m->findTableSet("10"), "acount", "121",
                           CvRepository::DATABASE);
        cell->addAttribute("dcount", "INT", "d", "d", "d", "", "", m->findTableSet("10"), "dcount", "122",
                           CvRepository::DATABASE);
        m->findEntityContext("3", "8")->addAttribute("sncount", "INT", "N", "N", "N", "", "", m->findTableSet("14"),
                                                     "sncount", "220", CvRepository::DATABASE);
        def = &engine.setUp(log, handle);
    }
    PREntityContext* ec(const char* id) { return handle.getBody()->findEntityContext("3", id); }

    PRContextManagerHandle handle;
    tvtest::SinkCapture log;
    enginetest::Options options;
    Engine engine{log, options, 0, nullptr};
    enginetest::Def* def = nullptr;
};

ReportFieldDef field(const char* name, const char* expression, const char* entity, int ordinal = 0) {
    return ReportFieldDef(ordinal, name, name, name, expression, entity, name, "", "", "", 0, true);
}

}  // namespace

// ---------------------------------------------------------------- labels

TEST(ReportEngineLabels, SplitKeyAndCountKey) {
    struct Case {
        const char* key;
        const char* separator;
        char delimiter;
        const char* joined;
    };
    for (const Case c : {Case{"a..b", "-", '.', "a--b"}, Case{".a", "-", '.', "a"}, Case{"a.b", " - ", '.', "a - b"},
                         Case{"x - y/z", " - ", '/', "\"x - y\" - z"}, Case{"", ";", '/', ""},
                         Case{"a/b/c", ";", '/', "a;b;c"}})
        EXPECT_EQ(text(splitKey(c.key, c.separator, c.delimiter)), c.joined) << c.key;
    EXPECT_EQ(countKey("a.b.", '.'), 3);
    EXPECT_EQ(countKey("", '.'), 1);
    EXPECT_EQ(countKey("a/b/c", '/'), 3);
}

TEST(ReportEngineLabels, FixLabelOnlyForCommaSeparatedFiles) {
    Fixture f;
    f.def->_outputOptions.fileFormat = 'c';
    f.def->_outputOptions.delimiter = ";";
    EXPECT_EQ(text(f.engine.fixLabel("a/b/c")), "a;b;c");
    EXPECT_EQ(text(f.def->blankLabel()), ";;");
    EXPECT_EQ(text(f.engine.fixLabel("x/y")), "x;y");
    EXPECT_EQ(text(f.def->blankLabel()), ";;");  // set once
    Fixture g;
    g.def->_outputOptions.fileFormat = 't';
    g.def->_outputOptions.delimiter = ";";
    EXPECT_EQ(text(g.engine.fixLabel("a/b/c")), "a/b/c");
    EXPECT_EQ(text(g.def->blankLabel()), "");
}

// ---------------------------------------------------------------- compiling and warping

TEST(ReportEngineExpressions, EntityAndTimeWarpingTable) {
    Fixture f;
    // The aggregate placeholder AGGR(path, x) takes the node the warp picks.
    struct Case {
        const char* what;
        const char* attribute;
        const char* entity;
        const char* text;
        const char* collection;
        int time;
        int forceMax;
        const char* node;
    };
    for (const Case c : {
             Case{"forceMax over a sum", "scalls", "8", "AGGR(SECTOR, scalls)", "7", 0, 1, "max("},
             Case{"forceMax over none", "sncount", "8", "AGGR(SECTOR, sncount)", "7", 0, 1, "max("},
             Case{"a sum over elements", "scalls", "8", "AGGR(SECTOR, scalls)", "7", 0, 0, "sum("},
             Case{"own entity, none: max", "ncount", "7", "AGGR(CELL, ncount)", "5", 0, 0, "max("},
             Case{"ancestor, unresolved: max", "ncount", "5", "AGGR(CELL, ncount)", "5", 0, 0, "max("},
             Case{"descendant, none: nullout", "sncount", "8", "AGGR(SECTOR, sncount)", "7", 0, 0, "nullout("},
             Case{"time avg: mean", "acount", "7", "AGGR(CELL, acount)", "5", 1, 0, "mean("},
             Case{"time stddev: nullout", "dcount", "7", "AGGR(CELL, dcount)", "5", 1, 0, "nullout("},
         }) {
        ReportFieldDef fd = field("F", c.attribute, c.entity);
        std::unique_ptr<CvExpression> e(c.time ? f.engine.timeExpression(fd, c.text, f.ec(c.collection))
                                               : f.engine.entityExpression(fd, c.text, f.ec(c.collection), c.forceMax));
        ASSERT_TRUE(e) << c.what;
        EXPECT_TRUE(e->isValid()) << c.what << ": " << text(e->errorString());
        const std::string warped = text(e->asString(1));
        EXPECT_NE(warped.find(c.node), std::string::npos) << c.what << ": " << warped;
    }
}

TEST(ReportEngineExpressions, FailuresNameTheField) {
    Fixture f;
    ReportFieldDef fd = field("Bad", "nosuch +", "7");
    EXPECT_EQ(messageOf([&] { f.engine.entityExpression(fd, "nosuch +", f.ec("7"), 0); }),
              "Unable to generate a valid expression for field \"Bad\"");
    // timeExpression goes through checkExpression: logged with the text, the error thrown.
    const std::string error = messageOf([&] { f.engine.timeExpression(fd, "nosuch +", f.ec("7")); });
    EXPECT_FALSE(error.empty());
    EXPECT_NE(f.log.all().find(error + ".\nnosuch +"), std::string::npos) << f.log.all();
    ReportFieldDef lost = field("Lost", "calls", "77");
    EXPECT_EQ(messageOf([&] { f.engine.fieldExpression(lost, 2, 0); }),
              "Could not resolve entity context for Field Lost : EntityId=77 Expr=calls");
}

TEST(ReportEngineExpressions, FieldExpressionNameOptionByReportKind) {
    // The name option shows on the path up to an ancestor: 0 names its "nts" package.
    struct Case {
        const char* kind;
        const char* text;
    };
    for (const Case c : {Case{"UDR", "ntsNETWORK.ncalls"}, Case{"Normal", "NETWORK.ncalls"}, Case{"udr", "NETWORK.ncalls"}}) {
        Fixture f;
        f.def->_reportType = c.kind;
        ReportFieldDef fd = field("N", "ncalls", "5");
        EXPECT_EQ(text(f.engine.fieldExpression(fd, 2, 0)), c.text) << c.kind;
    }
}

TEST(ReportEngineExpressions, AggregateNodesAndScaler) {
    Fixture f;
    for (const char* name : {"mean", "avg", "max", "min", "sum"}) {
        std::unique_ptr<CvExpNode> node(f.engine.aggregationFunctionNode(name));
        EXPECT_TRUE(node) << name;
    }
    for (const char* name : {"nullout", "stddev", "", "Max"}) EXPECT_EQ(f.engine.aggregationFunctionNode(name), nullptr);
    std::unique_ptr<CvExpNode> scaler(f.engine.evaluateWarpScaler());
    ASSERT_TRUE(scaler);
    EXPECT_NE(text(scaler->asString()).find("NUMHOURS"), std::string::npos);
}

// ---------------------------------------------------------------- registration

namespace {

// The labelled block logged for the attribute (empty when none was).
std::string blockOf(const tvtest::SinkCapture& log, const std::string& attribute) {
    for (const auto& m : log.messages)
        if (m.find("\nATTR NAME     := " + attribute + "\n") != std::string::npos) return m;
    return std::string();
}

void addField(enginetest::Def& def, const char* name, const char* attribute, const char* entity) {
    def.addReportFieldDef(new ReportFieldDef(def.entries(), name, name, name, attribute, entity, name, "", "", "", 0, true));
}

}  // namespace

TEST(ReportEngineRegistration, StoredSummaryWithoutTableStopsTheBuildNamingTheFieldOnce) {
    Fixture f;
    f.def->_doStored = 1;
    f.engine._storedSummaries.insert(new StoredSummaryDef("5", "N", "7", RWDate(1, 1, 2024), RWDate(1, 2, 2024), 0));
    addField(*f.def, "Calls", "calls", "7");
    // The caught exception's asString() follows the field's name.
    const std::string expected =
        "Unable to generate a valid expression for field \"Calls\": " +
        text(CvException("Error. No valid CELL summary defined for attribute [calls] using summary id = 5\n").asString());
    EXPECT_EQ(messageOf([&] { f.engine.addFields(); }), expected);
    EXPECT_EQ(f.engine.lastReason(), RWEString(expected.c_str()) + "\n");
    size_t reasons = 0;
    for (const auto& m : f.log.messages) reasons += m.find("Unable to generate a valid expression") != std::string::npos;
    EXPECT_EQ(reasons, 1u) << f.log.all();
}

TEST(ReportEngineRegistration, StoredBusyHourBuildsTheSqlWithoutTimeAggregation) {
    Fixture f;
    f.def->_busyHourId = "3";
    ASSERT_EQ(f.def->usingStoredBusyHour(), 1);
    addField(*f.def, "Calls", "calls", "7");
    f.engine.addFields();
    EXPECT_GE(f.log.count("fixing frequency for stored busy-hour.\n"), 1u);
    PRAttribute* calls = f.ec("7")->attributeFromName("calls");
    const std::string block = blockOf(f.log, "calls");
    ASSERT_FALSE(block.empty()) << f.log.all();
    EXPECT_NE(block.find("\nSQL           := " + text(calls->sqlExpression(CvTimeAggregation(TimeAggNone))) + "\n"),
              std::string::npos)
        << block;
}

TEST(ReportEngineRegistration, NormalizedSetAggregatesAtTheReportsFrequency) {
    for (int normalized : {0, 1}) {
        Fixture f;
        f.def->setFrequencyId(5);  // load's table is at frequency 5
        f.engine._normalizedSetAggregation = normalized;
        addField(*f.def, "Load", "load", "7");
        f.engine.addFields();
        const std::string block = blockOf(f.log, "load");
        ASSERT_FALSE(block.empty()) << f.log.all();
        EXPECT_NE(block.find("\nFREQUENCY ID  := 5\n"), std::string::npos) << block;
        EXPECT_NE(block.find(normalized ? "\nAGGREGATED    := 1\n" : "\nAGGREGATED    := 0\n"), std::string::npos)
            << normalized << block;
    }
}

TEST(ReportEngineRegistration, RepositoryType4GoesToThePackageOfItsCollection) {
    Fixture f;
    addField(*f.def, "Ext", "ext", "7");
    addField(*f.def, "Site", "site", "7");
    f.engine.addFields();
    ReportPackageDef* cell = f.engine._gatewayDef->packageDef("CELL", "7", 1);
    EXPECT_TRUE(cell->findPackageDef("cvn_cell_ext"));
    EXPECT_TRUE(cell->findPackageDef("ntsCELL"));  // site: repository type 3
}

TEST(ReportEngineRegistration, ValidityTextByReap) {
    {
        Fixture f("1");
        f.engine.addRGReap();
        EXPECT_EQ(f.engine.constantRGReap(), 1);
        EXPECT_EQ(text(f.engine.isValidExpression(0)), "1");
        EXPECT_EQ(f.engine._rgReapTables.entries(), 0u);
    }
    {
        Fixture f;
        f.engine.addRGReap();
        EXPECT_EQ(f.engine.constantRGReap(), 0);
        EXPECT_EQ(text(f.engine.isValidExpression(0)), "vsum(max(cvn_cell_h, instance_id))");
        EXPECT_EQ(text(f.engine.isValidExpression(1)), "1");
    }
    {
        Fixture f;
        f.engine.collectRGReapTables(f.ec("7"), "t1");
        f.engine.collectRGReapTables(f.ec("7"), "t2");
        f.engine.collectRGReapTables(f.ec("7"), "t1");
        f.engine.collectRGReapTables(f.ec("8"), "t3");  // not the report's entity
        EXPECT_EQ(text(f.engine.isValidExpression(0)), "vsum(max(t1, instance_id), max(t2, instance_id))");
    }
    {
        // Fault: a variable reap without time-series tables gave "vsum()", which vsum refuses.
        Fixture f("site");
        f.engine.addRGReap();
        EXPECT_EQ(f.engine.constantRGReap(), 0);
        EXPECT_EQ(f.engine._rgReapTables.entries(), 0u);
        EXPECT_EQ(text(f.engine.isValidExpression(0)), "1");
    }
}

TEST(ReportEngineRegistration, CheckHeritageMarksTheBusyHourCluster) {
    Fixture f;
    f.def->_bhEntityId = "8";
    auto* cell = dynamic_cast<ReportEntityDef*>(f.engine._gatewayDef->packageDef("CELL", "7", 1));
    auto* sector = dynamic_cast<ReportEntityDef*>(f.engine._gatewayDef->packageDef("SECTOR", "8", 1));
    auto* carrier = dynamic_cast<ReportEntityDef*>(f.engine._gatewayDef->packageDef("CARRIER", "9", 1));
    ASSERT_TRUE(cell && sector && carrier);
    f.engine.checkHeritage();
    EXPECT_EQ(sector->bhClusterFlag(), 1);
    EXPECT_EQ(sector->ancestorOfCluster(), 0);
    EXPECT_EQ(cell->bhClusterFlag(), 0);
    EXPECT_EQ(cell->ancestorOfCluster(), 1);  // SECTOR is not an ancestor of CELL
    EXPECT_EQ(carrier->ancestorOfCluster(), 1);
}

TEST(ReportEngineRegistration, NHighTemplateNeedsNumericFields) {
    Fixture f;
    f.def->setStrategy(3);
    addField(*f.def, "Vendor", "vendor", "7");
    EXPECT_EQ(messageOf([&] { f.engine.addFields(); }),
              "Unable to generate a valid expression for field \"Vendor\": " +
                  text(CvException("First field in N-High report template must be numeric").asString()));
}

// ---------------------------------------------------------------- dd_debug expansion

TEST(TrafficFieldExpansion, SwitchedOnByAFieldNamedDDDebugInAnyCase) {
    struct Case {
        const char* name;
        int expand;
    };
    for (const Case c : {Case{"DD_Debug", 1}, Case{"dd_DEBUG", 1}, Case{"dd_debug", 1}, Case{"dd_debug2", 0},
                         Case{"xdd_debug", 0}, Case{"Calls", 0}}) {
        tvtest::SinkCapture log;
        enginetest::Def def(log, "1");
        addField(def, "Calls", "calls", "7");
        addField(def, c.name, "calls", "7");
        EXPECT_EQ(CvTrafficFieldExpansion::expandFields(&def), c.expand) << c.name;
    }
    tvtest::SinkCapture log;
    enginetest::Def empty(log, "1");
    EXPECT_EQ(CvTrafficFieldExpansion::expandFields(&empty), 0);
}

// Fault: the recorded fields held the entity name where the entity id is read, so the
// duplicate test and the entity look-up missed.
TEST(TrafficFieldExpansion, RecordsOncePerAttributeAndEntityAndAppendsInOrder) {
    Fixture f;
    CvTrafficFieldExpansion expansion(f.handle, "3");
    expansion.addFieldDef("calls", "CELL");
    expansion.addFieldDef("calls", "CELL");
    EXPECT_EQ(expansion.fieldDefEntries(), 1);
    expansion.addFieldDef("calls", "SECTOR");
    EXPECT_EQ(expansion.fieldDefEntries(), 2);
    EXPECT_EQ(expansion.exists("calls", "7"), 1);
    EXPECT_EQ(expansion.exists("calls", "8"), 1);
    EXPECT_EQ(expansion.exists("calls", "CELL"), 0);
    EXPECT_EQ(text(expansion.fieldDef(1)->id()), "foo1");
    EXPECT_NE(messageOf([&] { expansion.addFieldDef("calls", "NOSUCH"); }).find("NOSUCH"), std::string::npos);

    for (const char* n : {"A", "B", "C"}) addField(*f.def, n, "calls", "7");
    expansion.augmentReportDef(f.def);
    ASSERT_EQ(f.def->entries(), 5);
    struct Want {
        const char* id;
        const char* attribute;
        const char* entityId;
        const char* entityName;
    };
    const Want want[] = {{"foo3", "calls", "7", "CELL"}, {"foo4", "calls", "8", "SECTOR"}};
    for (int i = 0; i < 2; ++i) {
        ReportFieldDef* added = f.def->fieldDef(3 + i);
        EXPECT_EQ(text(added->id()), want[i].id);
        EXPECT_EQ(added->ordinal(), 3 + i);
        EXPECT_EQ(text(added->name()), "calls");
        EXPECT_EQ(text(added->expression()), want[i].attribute);
        EXPECT_EQ(text(added->entityId()), want[i].entityId);
        EXPECT_EQ(text(added->heading()), want[i].entityName);
        // The attribute is found where the field says.
        PREntityContext* context = f.ec(want[i].entityId);
        ASSERT_TRUE(context);
        EXPECT_EQ(text(context->entity()->name()), want[i].entityName);
    }
}

TEST(TrafficFieldExpansion, TheFieldPassAppendsEveryRegisteredAttribute) {
    Fixture f;
    addField(*f.def, "dd_debug", "calls", "7");
    addField(*f.def, "Load", "load", "7");
    f.engine.addFields();
    ASSERT_TRUE(f.engine.trafficFieldExpansion());
    ASSERT_EQ(f.def->entries(), 4);
    EXPECT_EQ(text(f.def->fieldDef(2)->id()), "foo2");
    EXPECT_EQ(text(f.def->fieldDef(2)->expression()), "calls");
    EXPECT_EQ(text(f.def->fieldDef(3)->expression()), "load");
    EXPECT_EQ(text(f.def->fieldDef(3)->entityId()), "7");
    Fixture g;
    addField(*g.def, "Calls", "calls", "7");
    g.engine.addFields();
    EXPECT_FALSE(g.engine.trafficFieldExpansion());
    EXPECT_EQ(g.def->entries(), 1);
}

// ---------------------------------------------------------------- user-defined report output

TEST(UDRReport, ReportFileSubstitutionsKeepTheValuesInTheFileName) {
    struct Case {
        const char* user;
        const char* pattern;
        const char* name;
    };
    for (const Case c : {Case{"tom", "r_$ID_$YYYY.txt", "r_42_2024.txt"}, Case{"../x", "$USER.txt", "_x.txt"},
                         Case{"a/b", "u_$USER", "u_a_b"}, Case{"...", "[$USER]", "[]"}}) {
        Fixture f;
        f.def->_scheduleUser = c.user;
        f.def->_reportFile = c.pattern;
        f.def->setJobTime(RWTime(RWDate(7, 3, 2024), 9, 5, 3));
        f.engine.reportFileSubstitutions();
        EXPECT_EQ(text(f.def->reportFile()), c.name) << c.user;
    }
}

TEST(UDRReport, ControlInformationSection) {
    Fixture f;
    f.def->_reportName = "Daily";
    f.def->_reportFile = "daily.txt";
    f.def->_outputOptions.fileFormat = 3;
    f.def->_outputOptions.directory = "/reports";
    f.def->_outputOptions.userMacro = "m1";
    f.def->_outputOptions.toFile = true;
    f.def->setJobTime(RWTime(RWDate(7, 3, 2024), 9, 5, 3));  // local (TZ pinned)
    std::ostringstream out;
    out << "last row";
    f.engine.writeUDRControlInfo(out);
    const std::string expected = "last row\n\n_VELL_CONTROL_INFORMATION_\nrptname\tDaily\nusrMacro\tm1\ntoScreen\t0\n"
                                 "toPrint\t0\ntoFile\t1\nsDirName\t/reports\nsFileName\tdaily.txt\niFileFormat\t3\n"
                                 "reqdate\t2024-03-07 09:05:03\nRawSortInfo\t" +
                                 text(f.def->rawSortInfo()) + "\nHideFields\t" + text(f.def->hideFields()) +
                                 "\n_VELL_CONTROL_INFORMATION_\n";
    EXPECT_EQ(out.str(), expected);
}

TEST(UDRReport, SpoolFileOpener) {
    char dir[] = "/tmp/udrspool.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/out.txt";
    const mode_t mask = umask(022);
    {
        ReportSpoolFile out(path.c_str(), ReportSpoolFile::Truncate);
        ASSERT_TRUE(out.isOpen());
        out << "one\n";
        EXPECT_TRUE(out.close());
    }
    {
        ReportSpoolFile out(path.c_str(), ReportSpoolFile::Append);
        out << "two\n";
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str(), "one\ntwo\n");
    }
    {
        ReportSpoolFile out(path.c_str(), ReportSpoolFile::Truncate);
        EXPECT_TRUE(out.close());
    }
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // A link at the last component is not followed.
    const std::string link = std::string(dir) + "/link.txt";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    {
        ReportSpoolFile out(link.c_str(), ReportSpoolFile::Truncate);
        EXPECT_FALSE(out.isOpen());
    }
    umask(mask);
    // The engine names the path it cannot open.
    Fixture f;
    const std::string missing = std::string(dir) + "/no/such/file";
    EXPECT_EQ(messageOf([&] { f.engine.writeUDRReport(missing.c_str()); }),
              "Failed to open UDR report output spool file: " + missing);
    EXPECT_EQ(messageOf([&] { f.engine.writeUDRReport(link.c_str()); }),
              "Failed to open UDR report output spool file: " + link);
    unlink(link.c_str());
    unlink(path.c_str());
    rmdir(dir);
}

// ---------------------------------------------------------------- user-defined report tables

namespace {

// The UDR gateway's packages (no objects): the nts package of each leaf with its Id and the
// relation up to ntsCELL, the leaves' own measurement packages.
struct UDRGateway {
    CvGateway gateway;
    UDRGateway() {
        auto cls = [](const char* name, const std::string& members) {
            return std::string("<CLASS Name=\"") + name + "\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/>" + members +
                   "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"Id\"/></INDEX>"
                   "</CLASS>";
        };
        auto up = [](const char* reverse) {
            return std::string("<DATAMEMBER Name=\"cellId\" Type=\"INT\"/>"
                               "<RELATIONDEF Name=\"ntsCELL\" To=\"ntsCELL\" Index=\"byId\" Reverse=\"") +
                   reverse + "\"><DATAMEMBER Name=\"cellId\"/></RELATIONDEF>";
        };
        const std::string text = "<RESPONSE><DATASET Separator=\"|\"><SCHEMA>" +
                                 cls("ntsCELL", "<DATAMEMBER Name=\"calls\" Type=\"INT\"/>") + cls("ntsSECTOR", up("ntsSECTOR")) +
                                 cls("SECTOR", "<DATAMEMBER Name=\"scalls\" Type=\"INT\"/>") + cls("ntsCARRIER", up("ntsCARRIER")) +
                                 cls("CARRIER", "<DATAMEMBER Name=\"ccalls\" Type=\"INT\"/>") +
                                 "</SCHEMA><DATA></DATA></DATASET></RESPONSE>";
        CvXMLGatewayReader reader(&gateway, nullptr, "test");
        CvXMLGatewayResponse response(&reader);
        response.parse(text.c_str(), XMLResponse::START);
        gateway.createRelationColumns();
        for (const char* name : {"ntsCELL", "ntsSECTOR", "SECTOR", "ntsCARRIER", "CARRIER"})
            gateway.findPackage(name)->buildIndexes();
        gateway.buildRelations();
    }
};

class UDREngine : public Engine {
  public:
    using Engine::Engine;
    using ReportEngine::_entityClusterFactory;
    CvGateway* tsGateway() override { return gateway; }
    CvGateway* gateway = nullptr;
};

// A user-defined report on CELL with fields on SECTOR (id 1), CELL (2) and CARRIER (3);
// the instances: cell 1 with sectors 11 and 12 and carrier 21.
struct UDR {
    UDR() : handle(rgf::dictionary()) {
        PRContextManager* m = handle.getBody();
        m->findEntityContext("3", "9")->addAttribute("ccalls", "INT", "S", "S", "S", "", "", m->findTableSet("14"),
                                                     "ccalls", "230", CvRepository::DATABASE);
        for (const char* i : {"1|7||c1|1", "11|8|1|s11|1", "12|8|1|s12|1", "21|9|1|r21|1"}) {
            CvStringTokenizer record(i, '|', 0, '\x7f');
            m->addEntityInstance(record);
        }
        def = &engine.setUp(log, handle);
        def->_reportType = "UDR";
        for (auto [id, name, attribute, entity] : {std::tuple{"1", "Sec", "scalls", "8"}, std::tuple{"2", "Cel", "calls", "7"},
                                                   std::tuple{"3", "Car", "ccalls", "9"}})
            def->addReportFieldDef(new ReportFieldDef(def->entries(), id, name, id, attribute, entity, name, "", "", "",
                                                      0, true));
        engine._entityManager = std::make_unique<EntityManager>(*m, "3");
        engine.gateway = &net.gateway;
    }
    ResultCluster* leaf(const char* entity) {
        RWOrdered leaves;
        engine._entityClusterFactory->fetchLeafClusters(leaves);
        for (size_t i = 0; i < leaves.entries(); ++i) {
            auto* c = dynamic_cast<ResultCluster*>(static_cast<PREntityCluster*>(leaves(i)));
            if (c && text(c->Id()) == entity) return c;
        }
        return nullptr;
    }
    PRContextManagerHandle handle;
    tvtest::SinkCapture log;
    enginetest::Options options;
    UDRGateway net;
    UDREngine engine{log, options, 0, nullptr};
    enginetest::Def* def = nullptr;
};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(UDRReport, TablesPerLeafTheAncestorFieldOnceInTheFirstLeaf) {
    UDR u;
    u.engine.addFieldsForUDR();
    ASSERT_TRUE(u.engine._entityClusterFactory);
    EXPECT_TRUE(u.log.count("UDR FIELD := SECTOR::scalls\n") == 1u) << u.log.all();
    EXPECT_EQ(u.engine.buildTablesForUDR(), 1) << u.log.all();
    RWOrdered leaves;
    u.engine._entityClusterFactory->fetchLeafClusters(leaves);
    ASSERT_EQ(leaves.entries(), 2u);
    auto* first = dynamic_cast<ResultCluster*>(static_cast<PREntityCluster*>(leaves(0)));
    auto* second = dynamic_cast<ResultCluster*>(static_cast<PREntityCluster*>(leaves(1)));
    ASSERT_TRUE(first && second);
    // The CELL field goes with the first leaf only, after the leaf's own field.
    const std::string firstRoot = text(first->Id());
    EXPECT_EQ(first->content().entries(), 2);
    EXPECT_EQ(second->content().entries(), 1);
    EXPECT_EQ(text(first->content().fieldDef(1)->id()), "2");
    // A heading is its two lines joined by a blank.
    EXPECT_EQ(text(first->columnHeadings()), firstRoot == "8" ? "Sec \tCel " : "Car \tCel ");
    EXPECT_TRUE(first->isValid());
    EXPECT_TRUE(second->isValid());
    EXPECT_EQ(u.log.count("UDR EXPRESSION := ntsCELL.calls\n"), 1u) << u.log.all();
}

TEST(UDRReport, SpoolFileOfTheCollatedRows) {
    UDR u;
    u.engine.addFieldsForUDR();
    u.engine._entityClusterFactory->createClusters();
    // The leaves' tables, as the build makes them: Id, then the fields' columns.
    tablefixture::Network sectors;
    sectors.add("11", "a", "z1", 1);
    sectors.add("12", "b", "z2", 2);
    tablefixture::Network carriers;
    carriers.add("21", "c", "z3", 5);
    ReportFieldDef& sec = *u.def->fieldDef(0);
    ReportFieldDef& cel = *u.def->fieldDef(1);
    ReportFieldDef& car = *u.def->fieldDef(2);
    u.leaf("8")->setHandle(tablefixture::build(
        sectors, "UDR", {{"Id", "Id", 1, 0, nullptr}, {"1", "Name", 0, 0, &sec}, {"2", "Zone", 0, 0, &cel}}));
    u.leaf("9")->setHandle(tablefixture::build(carriers, "UDR", {{"Id", "Id", 1, 0, nullptr}, {"3", "power", 0, 0, &car}}));
    u.def->setJobTime(RWTime(RWDate(7, 3, 2024), 9, 5, 3));
    char dir[] = "/tmp/udrout.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/udr.txt";
    EXPECT_EQ(u.engine.writeUDRReport(path.c_str()), 1);
    const std::string written = fileText(path);
    std::ostringstream control;
    u.engine.writeUDRControlInfo(control);
    // The heading, one line per joined row (sector with its cell's carrier), the control part.
    const std::string one = "Sec\tCel\tCar\na\tz1\t5\nb\tz2\t5\n" + control.str();
    const std::string other = "Sec\tCel\tCar\nb\tz2\t5\na\tz1\t5\n" + control.str();
    EXPECT_TRUE(written == one || written == other) << written;
    EXPECT_NE(written.find("\n\n\n_VELL_CONTROL_INFORMATION_\n"), std::string::npos);
    EXPECT_NE(written.find("reqdate\t2024-03-07 09:05:03\n"), std::string::npos);

    // A field the clusters do not hold: the error names it, the truncated file stays empty.
    u.def->addReportFieldDef(new ReportFieldDef(u.def->entries(), "45", "Calls", "45", "orphan", "6", "Calls", "", "",
                                                "", 0, true));
    EXPECT_EQ(messageOf([&] { u.engine.writeUDRReport(path.c_str()); }),
              "Error. Unable to determine index for field: 45/Calls");
    EXPECT_EQ(fileText(path), "");
    unlink(path.c_str());
    rmdir(dir);
}
