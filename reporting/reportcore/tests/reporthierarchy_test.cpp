// The report engine's hierarchy operations over the gateway factory's dictionary
// (gatewayfactoryfixture.h: context 3, NETWORK (5) > CELL (7) > SECTOR (8), the report on
// CELL): expressions at a level and fields aggregated up to it; the hierarchy agent and
// processHierarchy over a gateway of NETWORK > CELL with four cells.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictmodel/contexts.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "perftable/reportfactory.h"
#include "reportcore/reporthierarchyagent.h"
#include "testing/capture.h"
#include "dictmodel/instancetable.h"
#include "enginefixture.h"
#include "formula/expression.h"
#include "gatewayfactoryfixture.h"
#include "reportcore/reportengine.h"
#include "reportdefs/reportfielddef.h"
#include "testing/logsink.h"
#include "testing/thrown.h"

namespace {

using rgf::text;
using tvtest::messageOf;

class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_allContext;
    using ReportEngine::_elementAndTimeContext;
    using ReportEngine::_entityContext;
    using ReportEngine::_timeAndElementContext;
    using enginetest::Engine::Engine;

    void setUp(LogUser& log, PRContextManagerHandle handle) {
        enginetest::Def& def = define(log, "42");
        def.setContextId("3");
        def.setEntityId("7");
        _ddHandle = handle;
        _contextResolver = std::make_unique<EntityContextResolver>(handle, "3");
        PRContextManager* m = handle.getBody();
        _entityContext = m->findEntityContext("3", "7");
        _allContext = m->findAll("3");
        _elementAndTimeContext = m->findElementAndTime("3");
        _timeAndElementContext = m->findTimeAndElement("3");
    }
};

struct Fixture {
    Fixture() : handle(rgf::dictionary()) { engine.setUp(log, handle); }
    PREntityContext* ec(const char* id) { return handle.getBody()->findEntityContext("3", id); }
    // The text entityExpression makes of `text` over the context.
    std::string entityText(const char* text_, PREntityContext* context) {
        ReportFieldDef field(0, "0", "<hierarchyField>", "", text_, context->entity()->id(), "", "", "", "", 0, true);
        std::unique_ptr<CvExpression> e(engine.entityExpression(field, text_, context, 0));
        return text(e->asString(0));
    }

    PRContextManagerHandle handle;
    tvtest::SinkCapture log;
    enginetest::Options options;
    Engine engine{log, options, 0, nullptr};
};

}  // namespace

// ---------------------------------------------------------------- expressions

TEST(HierarchyExpression, SpecialLevelsTakeTheEnginesContextsExactlyAsSpelt) {
    Fixture f;
    struct Case {
        const char* level;
        const char* text;
        PREntityContext* context;
    };
    // "All" wraps nothing around the text; the other two warp over their hub.
    for (const Case c : {Case{"All", "1", f.engine._allContext},
                         Case{"ElementAndTime", "sum(CELL, calls)", f.engine._elementAndTimeContext},
                         Case{"ElementAndTime", "AGGR(CELL, calls)", f.engine._elementAndTimeContext},
                         Case{"TimeAndElement", "AGGR(NETWORK, ncalls)", f.engine._timeAndElementContext},
                         Case{"NETWORK", "AGGR(CELL, calls)", f.ec("5")}, Case{"CELL", "calls", f.ec("7")}}) {
        ASSERT_TRUE(c.context) << c.level;
        EXPECT_EQ(text(f.engine.hierarchyExpression(c.level, c.text)), f.entityText(c.text, c.context))
            << c.level << " " << c.text;
    }
    EXPECT_EQ(text(f.engine.hierarchyExpression("CELL", "calls")), "protect(cvn_cell_h.calls)");

    // The special level is compared exactly: another spelling is an entity name, found here
    // as the dictionary's own element-and-time entity, not the engine's context.
    f.engine._elementAndTimeContext = f.ec("5");
    EXPECT_EQ(text(f.engine.hierarchyExpression("ElementAndTime", "AGGR(CELL, calls)")),
              "max(CELL, protect(cvn_cell_h.calls))");
    EXPECT_EQ(text(f.engine.hierarchyExpression("elementandtime", "AGGR(CELL, calls)")),
              "nullout(CELL, protect(cvn_cell_h.calls))");
}

TEST(HierarchyExpression, TheResultIsTracedUnderTheEnginesSwitch) {
    // CV_DEVELOPMENT is on for this program (CMakeLists.txt).
    Fixture f;
    tvtest::CaptureStderr err;
    f.engine.hierarchyExpression("CELL", "calls");
    f.engine.hierarchyExpression("Nowhere", "calls");
    f.engine.hierarchyExpression("CELL", "CELL", "calls", "sum");
    err.stop();
    const std::string lines = err.text();
    size_t n = 0;
    for (size_t at = lines.find("hierarchyExpression()"); at != std::string::npos;
         at = lines.find("hierarchyExpression()", at + 1))
        ++n;
    EXPECT_EQ(n, 3u) << lines;
    EXPECT_NE(lines.find("|protect(cvn_cell_h.calls)\n"), std::string::npos) << lines;
}

TEST(HierarchyExpression, ALevelTheDictionaryLacksAnswersTheEmptyText) {
    Fixture f;
    for (const char* level : {"Nowhere", "", "All "}) {
        EXPECT_EQ(text(f.engine.hierarchyExpression(level, "calls")), "") << level;
        EXPECT_EQ(text(f.engine.hierarchyExpression(level, "CELL", "calls", "sum")), "") << level;
    }
    // An engine whose hubs are not set: the special levels have no context either.
    f.engine._elementAndTimeContext = nullptr;
    EXPECT_EQ(text(f.engine.hierarchyExpression("ElementAndTime", "sum(CELL, calls)")), "");
    // An unknown field entity.
    EXPECT_EQ(text(f.engine.hierarchyExpression("NETWORK", "NOSUCH", "calls", "sum")), "");
}

TEST(HierarchyExpression, FieldsAggregateUpToTheLevelWithTheNamedFunction) {
    Fixture f;
    ReportFieldDef field(0, "0", "<hierarchyField>", "", "calls", "7", "", "", "", "", 0, true);
    const RWEString own = f.engine.fieldExpression(field, 2, 1);
    const std::string ownText = f.entityText(own.data(), f.ec("7"));
    for (const char* function : {"sum", "max", "mean", "median", "SUM"}) {
        // function(<the report entity's package>, <the field's own text>), over the target in time.
        const std::string aggregate = std::string(function) + "(CELL, " + ownText + ")";
        std::unique_ptr<CvExpression> expected(f.engine.timeExpression(field, aggregate.c_str(), f.ec("5")));
        const std::string got = text(f.engine.hierarchyExpression("NETWORK", "CELL", "calls", function));
        EXPECT_EQ(got, text(expected->asString(0))) << function;
        if (std::string(function) != "SUM") {
            EXPECT_EQ(got.rfind(std::string(function) + "(CELL, ", 0), 0u) << got;
        }
    }
    EXPECT_EQ(text(f.engine.hierarchyExpression("ElementAndTime", "CELL", "calls", "sum")),
              "sum(CELL, protect(cvn_cell_h.calls))");
    // The report's own entity: the field's own expression, no aggregate.
    EXPECT_EQ(text(f.engine.hierarchyExpression("CELL", "CELL", "calls", "sum")), ownText);
    EXPECT_EQ(ownText, "protect(cvn_cell_h.calls)");
}

TEST(HierarchyExpression, OnlyTheBareNameOfAnAggregateIsSplicedIn) {
    Fixture f;
    for (const char* function : {"max(x)+getenv(\"DBPASSWD\")+sum", "max(x)+getenv(\"DBPASSWD\")", "nosuch", "", "sum ",
                                 " sum", "protect", "getenv", "packageName", "rankAscending", "sum,1", "1sum", "s\xc3\xbcm"})
        EXPECT_EQ(text(f.engine.hierarchyExpression("NETWORK", "CELL", "calls", function)), "") << function;
}

// ---------------------------------------------------------------- agent

namespace {

// NETWORK 1 "north" with cells 11 and 12, NETWORK 2 "south" with 21 and 22 (relation
// "network", reversed as "cells"); ElementAndTime over the cells, as the report's hours read.
const char* const gatewayDefinition = R"(<RESPONSE><DATASET Separator="|">
<SCHEMA>
  <CLASS Name="NETWORK">
    <DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="NAME" Type="STRING"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
  </CLASS>
  <CLASS Name="ElementAndTime">
    <DATAMEMBER Name="Id" Type="INT"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
  </CLASS>
  <CLASS Name="CELL">
    <DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="NAME" Type="STRING"/>
    <DATAMEMBER Name="NETWORKID" Type="INT"/><DATAMEMBER Name="calls" Type="INT"/>
    <DATAMEMBER Name="NUMHOURS" Type="DOUBLE"/><DATAMEMBER Name="eid" Type="INT"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
    <RELATIONDEF Name="network" To="NETWORK" Index="byId" Reverse="cells" Coupling="parent">
      <DATAMEMBER Name="NETWORKID"/>
    </RELATIONDEF>
    <RELATIONDEF Name="et" To="ElementAndTime" Index="byId" Reverse="CELL"><DATAMEMBER Name="eid"/></RELATIONDEF>
  </CLASS>
</SCHEMA>
<REPOSITORY Type="XML"><CLASS Name="NETWORK"/><CLASS Name="ElementAndTime"/><CLASS Name="CELL"/></REPOSITORY>
<DATA>
<OBJECT Class="NETWORK"><![CDATA[1|north]]></OBJECT>
<OBJECT Class="NETWORK"><![CDATA[2|south]]></OBJECT>
<OBJECT Class="ElementAndTime"><![CDATA[1]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[11|c11|1|5|1|1]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[12|c12|1|7|1|1]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[21|c21|2|9|1|1]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[22|c22|2|3|1|1]]></OBJECT>
</DATA>
</DATASET></RESPONSE>)";

struct Gateway {
    CvGateway gateway;
    CvGatewayLoader loader{gateway, CvRepositoryFactory(new CvStdRepositoryFactory)};
    Gateway() {
        loader.buildFromXML(gatewayDefinition, "hierarchy-test");
        loader.loadGateway();
    }
};

// An engine whose hierarchy expressions are recorded and rewritten ("name" -> "NAME"), and
// whose traffic gateway is the test's.
class RewritingEngine : public Engine {
  public:
    using Engine::Engine;
    RWEString hierarchyExpression(RWEString level, RWEString text) override {
        calls.push_back(rgf::text(level) + "." + rgf::text(text));
        return text == "name" ? RWEString("NAME") : text;
    }
    RWEString hierarchyExpression(RWEString level, RWEString entity, RWEString text, RWEString function) override {
        calls.push_back(rgf::text(level) + "|" + rgf::text(entity) + "|" + rgf::text(text) + "|" + rgf::text(function));
        return text;
    }
    CvGateway* tsGateway() override { return gateway ? gateway : Engine::tsGateway(); }
    std::vector<std::string> calls;
    CvGateway* gateway = nullptr;
};

struct AgentFixture {
    AgentFixture() : handle(rgf::dictionary()) { engine.setUp(log, handle); }
    std::unique_ptr<CvXMLElement> parse(const std::string& xml) {
        RWEString error;
        std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(xml, &error));
        if (!e) ADD_FAILURE() << text(error);
        return e;
    }
    // A report result holding one class and one object of its own.
    std::unique_ptr<CvXMLElement> reportResult() {
        std::unique_ptr<CvXMLElement> result(XMLReportFactory::emptyResult());
        result->getNamedElement("SCHEMA")->appendElement("CLASS")->setAttribute("Name", "Report", 1);
        CvXMLElement* o = result->getNamedElement("DATA")->appendElement("OBJECT");
        o->setAttribute("Class", "Report", 1);
        o->appendCharacterData("1|r");
        return result;
    }

    PRContextManagerHandle handle;
    tvtest::SinkCapture log;
    enginetest::Options options;
    RewritingEngine engine{log, options, 0, nullptr};
    Gateway g;
};

// The names of the element's children, with the Name or Class attribute.
std::vector<std::string> children(CvXMLElement* e) {
    std::vector<std::string> out;
    if (!e) return out;
    int i = 0;
    while (CvXMLElement* c = e->getElement(i)) {
        const RWEString name = c->getAttribute("Name");
        out.push_back(text(c->getNodeName()) + ":" + text(name.isNull() ? c->getAttribute("Class") : name));
    }
    return out;
}

std::vector<std::string> objects(CvXMLElement* data) {
    std::vector<std::string> out;
    int i = 0;
    while (CvXMLElement* c = data->getElement(i, "OBJECT")) out.push_back(text(c->getCharacterDataString()));
    return out;
}

using Strings = std::vector<std::string>;

const char* const cellQuery = R"(<QUERY Content="BOTH"><CLASS Name="NETWORK" Alias="Networks">
    <DATAMEMBER Name="NAME">name</DATAMEMBER></CLASS>
  <CLASS Name="CELL" Alias="Cells"><DATAMEMBER Name="NAME">NAME</DATAMEMBER>
    <DATAMEMBER Name="CALLS" Entity="CELL" Field="calls" Function="sum"/>
    <SORT Order="DESCENDING">calls</SORT></CLASS></QUERY>)";

}  // namespace

TEST(ReportHierarchyAgent, ClassesAndObjectsFollowWhatTheTargetHeldInTheExtractersOrder) {
    AgentFixture f;
    std::unique_ptr<CvXMLElement> target = f.reportResult();
    std::unique_ptr<CvXMLElement> query = f.parse(cellQuery);
    ReportHierarchyAgent agent(f.g.gateway, &f.engine, nullptr);
    tvtest::CaptureStdout out;
    agent.process(target.get(), query.get());
    out.stop();
    // One line per expression hook, none for the field hook.
    EXPECT_EQ(out.text(),
              "HIERARCHY EXPRESSION: NETWORK.name\nHIERARCHY EXPRESSION: CELL.NAME\nHIERARCHY EXPRESSION: CELL.calls\n");
    EXPECT_EQ(f.engine.calls, (Strings{"NETWORK.name", "CELL.NAME", "CELL|CELL|calls|sum", "CELL.calls"}));
    EXPECT_EQ(children(target->getNamedElement("SCHEMA")), (Strings{"CLASS:Report", "CLASS:Networks", "CLASS:Cells"}));
    CvXMLElement* data = target->getNamedElement("DATA");
    // The rewritten "name" reads NAME; cells per network, by calls descending.
    EXPECT_EQ(objects(data), (Strings{"1|r", "north", "south", "c12|7", "c11|5", "c21|9", "c22|3"}));
    EXPECT_EQ(children(data), (Strings{"OBJECT:Report", "OBJECT:Networks", "OBJECT:Networks", "OBJECT:Cells",
                                       "OBJECT:Cells", "OBJECT:Cells", "OBJECT:Cells"}));
}

TEST(ReportHierarchyAgent, AnEmptyResultLeavesTheTargetAndAFailureChangesNothing) {
    AgentFixture f;
    ReportHierarchyAgent agent(f.g.gateway, &f.engine, nullptr);
    std::unique_ptr<CvXMLElement> target = f.reportResult();
    const RWEString before = CvXMLio::writeToString(target.get());
    agent.process(target.get(), f.parse("<QUERY/>").get());
    EXPECT_EQ(text(CvXMLio::writeToString(target.get())), text(before));

    // A class the gateway lacks: the factory's text, the target unchanged.
    std::unique_ptr<CvXMLElement> unknown =
        f.parse(R"(<QUERY><CLASS Name="CELL"><DATAMEMBER Name="Id">Id</DATAMEMBER></CLASS><CLASS Name="BSC"/></QUERY>)");
    EXPECT_EQ(messageOf([&] { agent.process(target.get(), unknown.get()); }), "No objects of class: BSC");
    EXPECT_EQ(text(CvXMLio::writeToString(target.get())), text(before));
    // An expression that does not compile on the gateway fails the same way.
    std::unique_ptr<CvXMLElement> bad = f.parse(R"(<QUERY><CLASS Name="CELL"><FILTER>nosuch +</FILTER></CLASS></QUERY>)");
    EXPECT_FALSE(messageOf([&] { agent.process(target.get(), bad.get()); }).empty());
    EXPECT_EQ(text(CvXMLio::writeToString(target.get())), text(before));
}

TEST(ReportHierarchyAgent, ATargetWithoutSchemaOrDataGainsTheMissingElement) {
    AgentFixture f;
    ReportHierarchyAgent agent(f.g.gateway, &f.engine, nullptr);
    std::unique_ptr<CvXMLElement> target = f.parse("<DATASET><DATA><OBJECT Class=\"Report\">x</OBJECT></DATA></DATASET>");
    agent.process(target.get(), f.parse(R"(<QUERY><CLASS Name="NETWORK"><DATAMEMBER Name="NAME">NAME</DATAMEMBER>
        </CLASS></QUERY>)").get());
    EXPECT_EQ(children(target.get()), (Strings{"DATA:", "SCHEMA:"}));
    EXPECT_EQ(children(target->getNamedElement("SCHEMA")), (Strings{"CLASS:NETWORK"}));
    EXPECT_EQ(objects(target->getNamedElement("DATA")), (Strings{"x", "north", "south"}));
}

TEST(ReportEngineHierarchy, ProcessHierarchyAddsTheQuerysClassAfterTheReportsOwn) {
    AgentFixture f;
    f.engine.gateway = &f.g.gateway;
    std::unique_ptr<CvXMLElement> result = f.reportResult();
    // NUMHOURS reads the report function access's state through the evaluation context.
    std::unique_ptr<CvXMLElement> request = f.parse(R"(<QUERY><CLASS Name="CELL" Alias="Hier">
        <DATAMEMBER Name="NAME">NAME</DATAMEMBER><DATAMEMBER Name="H">NUMHOURS</DATAMEMBER></CLASS></QUERY>)");
    tvtest::CaptureStdout out;
    tvtest::CaptureStderr err;
    f.engine.processHierarchy(result.get(), request.get());
    out.stop();
    err.stop();
    EXPECT_EQ(children(result->getNamedElement("SCHEMA")), (Strings{"CLASS:Report", "CLASS:Hier"}));
    const Strings objectsAfter = objects(result->getNamedElement("DATA"));
    ASSERT_EQ(objectsAfter.size(), 5u);
    EXPECT_EQ(objectsAfter[0], "1|r");
    EXPECT_EQ(objectsAfter[1].rfind("c11|1", 0), 0u) << objectsAfter[1];
    EXPECT_EQ(out.text(), "HIERARCHY EXPRESSION: CELL.NAME\nHIERARCHY EXPRESSION: CELL.NUMHOURS\n");
    const std::string traced = err.text();
    const size_t starting = traced.find("ReportEngine::processHierarchy()");
    ASSERT_NE(starting, std::string::npos) << traced;
    EXPECT_LT(traced.find("-> starting"), traced.find("<- finished")) << traced;
    EXPECT_NE(traced.find("<- finished"), std::string::npos) << traced;

    // The evaluation context is made over the report entity's package: a report on NETWORK
    // has no NUMHOURS in the gateway's NETWORK package.
    f.engine._entityContext = f.handle.getBody()->findEntityContext("3", "5");
    const std::string error = messageOf([&] { f.engine.processHierarchy(result.get(), request.get()); });
    EXPECT_NE(error.find("NUMHOURS is not a valid attribute of NETWORK"), std::string::npos) << error;
    EXPECT_EQ(children(result->getNamedElement("SCHEMA")), (Strings{"CLASS:Report", "CLASS:Hier"}));

    // Without a report entity context there is no evaluation context to make.
    f.engine._entityContext = nullptr;
    EXPECT_EQ(messageOf([&] { f.engine.processHierarchy(result.get(), request.get()); }),
              "ReportEngine::processHierarchy(): no report entity context");
    EXPECT_EQ(children(result->getNamedElement("SCHEMA")), (Strings{"CLASS:Report", "CLASS:Hier"}));
}
