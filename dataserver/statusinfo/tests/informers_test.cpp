// The informer framework and the informers of the data server, its cache, its event
// server and its query controllers, over small sources, answers read back as clients do.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventhub/eventserver.h"
#include "eventhub/eventserverhooks.h"
#include "informertest.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "statusinfo/queryinformers.h"
#include "statusinfo/serverinformers.h"
#include "testing/thrown.h"

using namespace informertest;
using tvtest::messageOf;

namespace {

class FixedServer : public DataServerSource {
  public:
    int getPortNumber() const override { return 4711; }
    RWEString getVersion() const override { return "v9"; }
    RWEString getConfigFile() const override { return "/x/ds.cfg"; }
    RWEString getQueryTypes() const override { return "ADMIN SYSTEM DB"; }
    int getLoad() const override { return 3; }
    unsigned long getMaximumSize() const override { return maximum; }
    unsigned long getCurrentSize() const override { return current; }
    int getNumberOfEntries() const override { return static_cast<int>(items.size()); }
    std::vector<CacheItemCopy> getItems() const override {
        if (failItems) throw CvException("cache unavailable");
        return items;
    }

    unsigned long maximum = 1048576;
    unsigned long current = 2500;
    std::vector<CacheItemCopy> items;
    bool failItems = false;
};

const char* const kServerRequest =
    R"(<CLASS Name="dataserver"><DATAMEMBER Name="load"/><DATAMEMBER Name="PortNumber"/></CLASS>)";

}  // namespace

TEST(DataServerInformer, AnswersTheSelectedMembersInMemberOrderByContentKind) {
    FixedServer server;
    DataServerInformer informer("DataServer", server);

    Ask both(informer, kServerRequest, DataContent::BOTH);
    EXPECT_EQ(both.result, 1);
    Answer a = both.answer();
    ASSERT_EQ(a.order, Strings{"DataServer"});
    EXPECT_EQ(a.of("DataServer").attributes, (Strings{"PortNumber:INT", "Load:DOUBLE"}));
    ASSERT_EQ(a.of("DataServer").rows.size(), 1u);
    EXPECT_EQ(a.of("DataServer").rows[0].id, "0");
    EXPECT_EQ(a.of("DataServer").rows[0].values, (Strings{"4711", "3"}));

    a = Ask(informer, kServerRequest, DataContent::DATA).answer();
    EXPECT_EQ(a.text.find("<SCHEMA"), std::string::npos);
    ASSERT_EQ(a.of("DataServer").rows.size(), 1u);
    EXPECT_EQ(a.of("DataServer").rows[0].values, (Strings{"4711", "3"}));

    a = Ask(informer, kServerRequest, DataContent::SCHEMA).answer();
    EXPECT_EQ(a.of("DataServer").attributes, (Strings{"PortNumber:INT", "Load:DOUBLE"}));
    EXPECT_TRUE(a.of("DataServer").rows.empty());
    EXPECT_EQ(a.text.find("<OBJECT"), std::string::npos);

    // Every member, in member order, when none is named.
    a = Ask(informer, R"(<CLASS Name="DataServer"/>)", DataContent::BOTH).answer();
    EXPECT_EQ(a.of("DataServer").attributes,
              (Strings{"PortNumber:INT", "Version:STRING", "ConfigFile:STRING", "QueryTypes:STRING",
                       "Load:DOUBLE"}));
    ASSERT_EQ(a.of("DataServer").rows.size(), 1u);
    EXPECT_EQ(a.of("DataServer").rows[0].values,
              (Strings{"4711", "v9", "/x/ds.cfg", "ADMIN SYSTEM DB", "3"}));
}

TEST(ConfigInformer, AnUnknownMemberFailsTheRequestAndAddsNothing) {
    FixedServer server;
    DataServerInformer informer("DataServer", server);
    const struct {
        const char* request;
        const char* message;
    } cases[] = {
        {R"(<CLASS Name="DataServer"><DATAMEMBER Name="Nope"/></CLASS>)", "Unrecognized Data Member: Nope"},
        {R"(<CLASS Name="DataServer"><DATAMEMBER Name="Load"/><DATAMEMBER Name="Nope"/></CLASS>)",
         "Unrecognized Data Member: Nope"},
        {R"(<CLASS Name="DataServer"><DATAMEMBER/></CLASS>)", "Unrecognized Data Member: "},
        {R"(<CLASS Name="DataServer"><DATAMEMBER Name=""/></CLASS>)", "Unrecognized Data Member: "},
        {R"(<CLASS Name="DataServer"><DATAMEMBER Name="Load "/></CLASS>)", "Unrecognized Data Member: Load "},
    };
    for (const auto& c : cases) {
        DataSetCreator creator('|', DataContent::BOTH, false);
        const auto request = element(c.request);
        InformerContext context(creator, *request);
        EXPECT_EQ(messageOf([&] { informer.execute(context); }), c.message) << c.request;
        EXPECT_EQ(creator.classCount(), 0u) << c.request;
    }
}

TEST(ConfigInformer, SelectionIgnoresCaseFollowsMemberOrderAndTakesARepeatOnce) {
    FixedServer server;
    DataServerInformer informer("DataServer", server);
    const Answer a = Ask(informer,
                         R"(<CLASS Name="DataServer"><DATAMEMBER Name="LOAD"/><DATAMEMBER Name="version"/>
                            <DATAMEMBER Name="Load"/><OTHER Name="PortNumber"/></CLASS>)",
                         DataContent::BOTH)
                         .answer();
    EXPECT_EQ(a.of("DataServer").attributes, (Strings{"Version:STRING", "Load:DOUBLE"}));
    ASSERT_EQ(a.of("DataServer").rows.size(), 1u);
    EXPECT_EQ(a.of("DataServer").rows[0].values, (Strings{"v9", "3"}));

    // A nested DATAMEMBER is not a child of the CLASS element: everything is selected.
    DataSetCreator creator('|', DataContent::BOTH, false);
    const auto request = element(R"(<CLASS Name="DataServer"><X><DATAMEMBER Name="Load"/></X></CLASS>)");
    InformerContext context(creator, *request);
    EXPECT_EQ(messageOf([&] { context.getDataMemberSelection(); }),
              "Anamoly:Data Members have not been selected.");
    informer.selectDataMembers(context);
    EXPECT_EQ(context.getDataMemberSelection().count(), 5u);
    // The DATAMEMBER tag is compared exactly.
    const auto lower = element(R"(<CLASS Name="DataServer"><datamember Name="Nope"/></CLASS>)");
    InformerContext lowerContext(creator, *lower);
    informer.selectDataMembers(lowerContext);
    EXPECT_EQ(lowerContext.getDataMemberSelection().count(), 5u);
}

TEST(ConfigInformer, HandlesClassRequestsOfItsNameIgnoringCase) {
    FixedServer server;
    DataServerInformer informer("DataServer", server);
    const struct {
        const char* request;
        bool handled;
    } cases[] = {
        {R"(<CLASS Name="DataServer"/>)", true},   {R"(<class Name="DATASERVER"/>)", true},
        {R"(<Class Name="dataServer"/>)", true},   {R"(<CLASS Name="DataServer2"/>)", false},
        {R"(<CLASS Name=" DataServer"/>)", false}, {R"(<CLASS/>)", false},
        {R"(<CLASSES Name="DataServer"/>)", false}, {R"(<QUERY Name="DataServer"/>)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(informer.willHandleRequest(*element(c.request)), c.handled) << c.request;
    // The class keeps the informer's own spelling.
    const Answer a = Ask(informer, R"(<class Name="DATASERVER"/>)", DataContent::BOTH).answer();
    EXPECT_EQ(a.order, Strings{"DataServer"});

    CacheInformer other("DataServer", server);
    CacheInformer cache("Cache", server);
    EXPECT_TRUE(informer == other);
    EXPECT_FALSE(informer == cache);
    EXPECT_EQ(informer.findMemberByName("configfile"), 2);
    EXPECT_EQ(informer.findMemberByName("Config File"), -1);
}

TEST(CacheInformer, SizesWithSixDecimalsAndTheCountWithout) {
    FixedServer server;
    server.items.resize(2);
    CacheInformer informer("Cache", server);
    const Answer a = Ask(informer, R"(<CLASS Name="Cache"/>)", DataContent::BOTH).answer();
    EXPECT_EQ(a.of("Cache").attributes,
              (Strings{"MaximumCacheSize:DOUBLE", "CurrentCacheSize:DOUBLE", "NumberOfItems:INT"}));
    ASSERT_EQ(a.of("Cache").rows.size(), 1u);
    EXPECT_EQ(a.of("Cache").rows[0].values, (Strings{"1048576.000000", "2500.000000", "2"}));
}

namespace {

FixedServer twoItems() {
    FixedServer server;
    CacheItemCopy pending;
    pending.id = "SQL:select 'a'||'b'";
    pending.size = 10;
    pending.status = 2;
    pending.priority = 1;
    pending.compressed = true;
    CacheItemCopy complete;
    complete.id = "DB:q2";
    complete.size = 2048;
    complete.status = 4;
    complete.priority = 1;
    complete.compressed = true;
    complete.completedAt = RWTime(RWDate(1, 3, 2024), 10, 0, 0);
    complete.validUntil = RWTime(RWDate(1, 3, 2024), 11, 0, 0);
    server.items = {pending, complete};
    return server;
}

}  // namespace

TEST(CacheItemInformer, OneRowPerItemWithNotAvailableForItemsNotComplete) {
    const FixedServer server = twoItems();
    CacheItemInformer informer("CacheItem", server);
    const Answer a = Ask(informer, R"(<CLASS Name="CacheItem"/>)", DataContent::BOTH).answer();
    const Class& c = a.of("CacheItem");
    EXPECT_EQ(c.attributes,
              (Strings{"Id:STRING", "Size:DOUBLE", "Status:STRING", "Completed Date:TIME",
                       "Validity Date:TIME", "Lock Status:STRING", "Compressed Status:STRING"}));
    EXPECT_EQ(c.relations, Strings{"Parent>Cache"});
    EXPECT_NE(a.text.find(R"(<RELATIONDEF Name="Parent" To="Cache" Type="STRING"/>)"), std::string::npos);
    ASSERT_EQ(c.rows.size(), 2u);
    // A separator inside a value stays inside it.
    EXPECT_EQ(c.rows[0].values, (Strings{"SQL:select 'a'||'b'", "10.000000", "Pending", "NOT AVAILABLE",
                                         "NOT AVAILABLE", "NOT AVAILABLE", "NOT AVAILABLE"}));
    EXPECT_EQ(c.rows[1].values, (Strings{"DB:q2", "2048.000000", "Complete", "2024/03/01 10:00:00",
                                         "2024/03/01 11:00:00", "Locked", "Compressed"}));
    // One id of the informer's own for all its rows: a small hexadecimal number, not its
    // address, and another informer's differs.
    EXPECT_EQ(c.rows[0].id, c.rows[1].id);
    EXPECT_EQ(c.rows[0].id, informer.rowId().str());
    EXPECT_EQ(c.rows[0].id.find_first_not_of("0123456789abcdef"), std::string::npos);
    char address[32];
    std::snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&informer)));
    EXPECT_NE(c.rows[0].id, address);
    EXPECT_LT(std::stoul(c.rows[0].id, nullptr, 16), 1000000ul);
    CacheItemInformer second("CacheItem", server);
    EXPECT_NE(second.rowId(), informer.rowId());
}

TEST(CacheItemInformer, StatusCodesAndLockAndCompressionTexts) {
    const struct {
        int status;
        int priority;
        bool compressed;
        Strings values;  // Status, Lock Status, Compressed Status
    } cases[] = {
        {1, 0, false, {"Pending", "NOT AVAILABLE", "NOT AVAILABLE"}},
        {2, 5, true, {"Pending", "NOT AVAILABLE", "NOT AVAILABLE"}},
        {4, 0, false, {"Complete", "Unlocked", "Uncompressed"}},
        {4, -1, true, {"Complete", "Locked", "Compressed"}},
        {3, 1, true, {"NOT AVAILABLE", "NOT AVAILABLE", "NOT AVAILABLE"}},
        {8, 1, true, {"NOT AVAILABLE", "NOT AVAILABLE", "NOT AVAILABLE"}},
        {0, 0, false, {"NOT AVAILABLE", "NOT AVAILABLE", "NOT AVAILABLE"}},
    };
    for (const auto& k : cases) {
        FixedServer server;
        CacheItemCopy item;
        item.status = k.status;
        item.priority = k.priority;
        item.compressed = k.compressed;
        server.items = {item};
        CacheItemInformer informer("CacheItem", server);
        const Answer a = Ask(informer,
                             R"(<CLASS Name="CacheItem"><DATAMEMBER Name="Status"/><DATAMEMBER Name="Lock Status"/>
                                <DATAMEMBER Name="Compressed Status"/></CLASS>)",
                             DataContent::DATA)
                             .answer();
        ASSERT_EQ(a.of("CacheItem").rows.size(), 1u) << k.status;
        EXPECT_EQ(a.of("CacheItem").rows[0].values, k.values) << k.status;
    }
}

TEST(CacheItemInformer, AnEmptyCacheGivesTheSchemaAndNoRowAndStatusAloneOneValuePerRow) {
    FixedServer empty;
    CacheItemInformer informer("CacheItem", empty);
    Answer a = Ask(informer, R"(<CLASS Name="CacheItem"/>)", DataContent::BOTH).answer();
    EXPECT_EQ(a.of("CacheItem").attributes.size(), 7u);
    EXPECT_EQ(a.of("CacheItem").relations, Strings{"Parent>Cache"});
    EXPECT_TRUE(a.of("CacheItem").rows.empty());

    const FixedServer server = twoItems();
    CacheItemInformer two("CacheItem", server);
    // A Value is ignored by the informers of the server.
    a = Ask(two, R"(<CLASS Name="CacheItem"><DATAMEMBER Name="status" Value="Complete"/></CLASS>)",
            DataContent::BOTH, true)
            .answer();
    EXPECT_EQ(a.of("CacheItem").attributes, Strings{"Status:STRING"});
    EXPECT_EQ(a.of("CacheItem").relations, Strings{"Parent>Cache"});
    ASSERT_EQ(a.of("CacheItem").rows.size(), 2u);
    EXPECT_EQ(a.of("CacheItem").rows[0].values, Strings{"Pending"});
    EXPECT_EQ(a.of("CacheItem").rows[1].values, Strings{"Complete"});
}

TEST(CacheItemInformer, AFailingCacheFailsTheRequestWithItsError) {
    FixedServer server = twoItems();
    server.failItems = true;
    CacheItemInformer informer("CacheItem", server);
    DataSetCreator creator('|', DataContent::BOTH, false);
    const auto request = element(R"(<CLASS Name="CacheItem"/>)");
    InformerContext context(creator, *request);
    EXPECT_EQ(messageOf([&] { informer.execute(context); }), "cache unavailable");
    EXPECT_EQ(creator.objectCount(), 0u);
}

TEST(EventServerInformer, TheFactoryHookAnswersTheServersSettings) {
    EventServerHooks::setInformerFactory(nullptr);
    {
        EventServer without;
        EXPECT_EQ(without.getEventServerInformer(), nullptr);
    }
    registerEventServerInformer();
    EventServer server;
    server.params().setOutputPort("7700");
    ASSERT_TRUE(server.params().setHeartbeat(45));
    ASSERT_TRUE(server.params().setHeartbeatTimeout(135));
    EventServerInformer* informer = server.getEventServerInformer();
    ASSERT_NE(informer, nullptr);
    EXPECT_EQ(server.getEventServerInformer(), informer);
    EXPECT_EQ(informer->getPackageIdentifier(), "EventServer");
    const Answer a = Ask(*informer, R"(<CLASS Name="EVENTSERVER"/>)", DataContent::BOTH).answer();
    EXPECT_EQ(a.of("EventServer").attributes,
              (Strings{"HoldTime:INT", "HoldCount:INT", "OutputHeartBeatPeriod:INT",
                       "InputHeartBeatTimeout:INT", "OutputService:INT"}));
    ASSERT_EQ(a.of("EventServer").rows.size(), 1u);
    EXPECT_EQ(a.of("EventServer").rows[0].values, (Strings{"0", "0", "45", "135", "7700"}));
    EventServerHooks::setInformerFactory(nullptr);
}

namespace {

template <class Source>
class Named : public Source {
  public:
    explicit Named(const char* name) : _name(name) {}
    RWEString getName() const override { return _name; }

  private:
    RWEString _name;
};

class GatewayController : public Named<GatewayControllerSource> {
  public:
    using Named::Named;
    RWEString getGatewayDefinitionFile() const override { return "/x/gw.def"; }
};

class DbController : public Named<DbControllerSource> {
  public:
    using Named::Named;
    RWEString getDatabase() const override { return "telvora_db"; }
    RWEString getUser() const override { return "cvuser"; }
};

using Controller = Named<QueryControllerSource>;

const char* const kCommon[] = {"QueryName", "QueryNoCache", "QueryForceRerun", "QueryLockInCache",
                               "QueryExecOnStartup", "QueryDataSeparator", "QuerySubstParams"};

Strings strings(const Strings& extra) {
    Strings out;
    for (const char* m : kCommon) out.push_back(std::string(m) + ":STRING");
    for (const std::string& m : extra) out.push_back(m + ":STRING");
    return out;
}

}  // namespace

TEST(QueryInformers, ShowTheControllersParametersAndTheirOwnMembers) {
    CurrentSet set(
        "(GATEWAY (STRING QueryNoCache NO) (STRING QueryLockInCache YES) (STRING SubstituteParameters YES))"
        " (SYSTEM (STRING QueryNoCache YES) (STRING QueryForceRerun YES) (REAL QueryTimeout 30)"
        "  (STRING QueryExecuteOnStartup NO) (STRING DataSeparator \";\"))"
        " (DB (STRING QueryNoCache NO))");
    ASSERT_TRUE(set.ok());
    GatewayController gateway("GATEWAY");
    DbController db("DB");
    Controller system("SYSTEM"), bare("NONE");

    GatewayQueryInformer gatewayInformer(gateway);
    EXPECT_EQ(gatewayInformer.getQueryName(), "GATEWAY");
    Answer a = Ask(gatewayInformer,
                   R"(<CLASS Name="gateway"><DATAMEMBER Name="QueryName"/><DATAMEMBER Name="QueryNoCache"/>
                      <DATAMEMBER Name="QueryForceRerun"/></CLASS>)",
                   DataContent::BOTH)
                   .answer();
    EXPECT_NE(a.text.find("<![CDATA[GATEWAY|NO|]]>"), std::string::npos) << a.text;
    a = Ask(gatewayInformer, R"(<CLASS Name="GATEWAY"/>)", DataContent::BOTH).answer();
    EXPECT_EQ(a.of("GATEWAY").attributes, strings({"GatewayDef"}));
    EXPECT_NE(a.text.find("<![CDATA[GATEWAY|NO||YES|||YES|/x/gw.def]]>"), std::string::npos) << a.text;

    SystemQueryInformer systemInformer(system);
    a = Ask(systemInformer, R"(<CLASS Name="System"/>)", DataContent::BOTH).answer();
    EXPECT_EQ(a.of("SYSTEM").attributes, strings({"ExecutionTimeout"}));
    EXPECT_NE(a.text.find("<![CDATA[SYSTEM|YES|YES||NO|;||30]]>"), std::string::npos) << a.text;

    DbQueryInformer dbInformer(db);
    a = Ask(dbInformer, R"(<CLASS Name="DB"/>)", DataContent::BOTH).answer();
    EXPECT_EQ(a.of("DB").attributes, strings({"DbInstance", "DbUser"}));
    EXPECT_NE(a.text.find("<![CDATA[DB|NO||||||telvora_db|cvuser]]>"), std::string::npos) << a.text;

    // A controller without parameters: empty values, never an error.
    SystemQueryInformer bareInformer(bare);
    a = Ask(bareInformer, R"(<CLASS Name="NONE"/>)", DataContent::DATA).answer();
    EXPECT_NE(a.text.find("<![CDATA[NONE|||||||]]>"), std::string::npos) << a.text;
    EXPECT_EQ(bareInformer.getQueryData("NoSuchMember"), "");
    EXPECT_EQ(dbInformer.getQueryData("queryname"), "");
}

TEST(QueryInformers, WithoutAParameterSetTheValuesAreEmpty) {
    ASSERT_EQ(GlobalCurrentConfig, nullptr);
    GatewayController gateway("GATEWAY");
    GatewayQueryInformer informer(gateway);
    RWEString value = "kept";
    EXPECT_EQ(informer.getParamValue("QueryNoCache", value), 0);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(informer.setParamValue("QueryNoCache", "YES"), 0);
    EXPECT_EQ(informer.getGlobalParamList(), nullptr);
    EXPECT_EQ(informer.getQueryData("QueryNoCache"), "");
    EXPECT_EQ(informer.getQueryData("GatewayDef"), "/x/gw.def");
}

TEST(ClassRelationship, EqualWhenBothTextsAreEqual) {
    EXPECT_TRUE(ClassRelationship("Parent", "Cache") == ClassRelationship("Parent", "Cache"));
    EXPECT_FALSE(ClassRelationship("Parent", "Cache") == ClassRelationship("Parent", "cache"));
    EXPECT_FALSE(ClassRelationship("Parent", "Cache") == ClassRelationship("parent", "Cache"));
    EXPECT_TRUE(DataMember("Load", DataSetClass::FLOAT) == DataMember("Load", DataSetClass::FLOAT));
    EXPECT_FALSE(DataMember("Load", DataSetClass::FLOAT) == DataMember("load", DataSetClass::FLOAT));
    EXPECT_FALSE(DataMember("Load", DataSetClass::FLOAT) == DataMember("Load", DataSetClass::INT));
    FixedServer server;
    CacheItemInformer informer("CacheItem", server);
    ASSERT_EQ(informer.relationshipCount(), 1u);
    EXPECT_TRUE(informer.relationship(0) == ClassRelationship("Parent", "Cache"));
    EXPECT_THROW(informer.relationship(1), RWBoundsErr);
    EXPECT_THROW(informer.dataMember(7), RWBoundsErr);
}
