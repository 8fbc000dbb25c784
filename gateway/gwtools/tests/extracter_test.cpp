// The parent-to-child walk and its XML answer, parsed back with the data server's answer
// parser: selection per parent with filters and sort orders, request order, metadata
// only, special members, value texts, delta ids, and the shared answer across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "formula/expstate.h"
#include "formula/expstateinitializer.h"
#include "formula/literals.h"
#include "gwtoolstest.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

using namespace gwtools_test;

using Strings = std::vector<std::string>;

XMLHierarchyExtracter& xml(SmartPtr<HierarchyExtracter>& e) {
    return dynamic_cast<XMLHierarchyExtracter&>(*e);
}

Recorder answer(Gateway& g, SmartPtr<HierarchyExtracter>& e) {
    EXPECT_EQ(e->run(g.gateway), 1) << e->errorText().str();
    return parsed(*e->latestResult());
}

const char* const bscAndCells =
    R"(<QUERY><CLASS Name="BSC"><FILTER>Id == 1</FILTER><DATAMEMBER Name="NAME">NAME</DATAMEMBER></CLASS>
       <CLASS Name="CELL"><DATAMEMBER Name="NAME">NAME</DATAMEMBER><SORT Order="descending">NAME</SORT></CLASS></QUERY>)";

TEST(HierarchyWalk, ChildrenOfTheSelectedParentsAreFilteredAndSortedPerParent) {
    Gateway g;
    auto e = make(g.gateway, bscAndCells);
    Recorder r = answer(g, e);
    EXPECT_EQ(r.order, (Strings{"BSC", "CELL"}));
    EXPECT_EQ(r.classes["BSC"].ids(), (Strings{"1"}));
    EXPECT_EQ(r.classes["CELL"].ids(), (Strings{"5", "3", "4"}));
    EXPECT_EQ(r.classes["CELL"].rows[2].values, (Strings{"a|b"}));

    // "DESC" is not "DESCENDING": ascending. Groups stay per parent in parent order.
    auto asc = make(g.gateway, R"(<QUERY><CLASS Name="BSC"><DATAMEMBER Name="N">NAME</DATAMEMBER>
        <SORT Order="DESCENDING">Id</SORT></CLASS>
        <CLASS Name="CELL"><DATAMEMBER Name="N">NAME</DATAMEMBER><SORT Order="DESC">NAME</SORT></CLASS></QUERY>)");
    r = answer(g, asc);
    EXPECT_EQ(r.classes["BSC"].ids(), (Strings{"2", "1"}));
    EXPECT_EQ(r.classes["CELL"].ids(), (Strings{"6", "8", "4", "3", "5"}));
}

TEST(HierarchyWalk, RequestOrderDecidesAndEmptySelectionsStillVisitChildren) {
    Gateway g;
    // CELL before BSC: top level with all its objects, not visited again under BSC.
    auto childFirst = make(g.gateway, R"(<QUERY><CLASS Name="CELL"><DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS>
        <CLASS Name="BSC"><DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS></QUERY>)");
    Recorder r = answer(g, childFirst);
    EXPECT_EQ(r.order, (Strings{"CELL", "BSC"}));
    EXPECT_EQ(r.classes["CELL"].ids(), (Strings{"3", "4", "5", "6", "8"}));
    EXPECT_EQ(r.classes["BSC"].rows.size(), 2u);

    // A parent without data members writes no class; a filter rejecting every parent
    // leaves the children empty; a child without a mirror relation gets nothing and the
    // walk goes on with a line on standard output.
    auto e = make(g.gateway, R"(<QUERY><CLASS Name="BSC"/>
        <CLASS Name="CELL"><DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS>
        <CLASS Name="ANT"><DATAMEMBER Name="C">CELLID</DATAMEMBER></CLASS></QUERY>)");
    tvtest::CaptureStdout out;
    r = answer(g, e);
    EXPECT_EQ(r.order, (Strings{"CELL", "ANT"}));
    EXPECT_EQ(r.classes["CELL"].rows.size(), 5u);
    EXPECT_TRUE(r.classes["ANT"].rows.empty());
    EXPECT_EQ(out.text(),
              "HierarchyExtracter::getDictionaries(...)internal error - no mirror relation "
              "found...\n");

    auto none = make(g.gateway, R"(<QUERY><CLASS Name="BSC"><FILTER>Id > 5</FILTER><DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS>
        <CLASS Name="CELL"><DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS></QUERY>)");
    r = answer(g, none);
    EXPECT_TRUE(r.classes["BSC"].rows.empty());
    EXPECT_TRUE(r.classes["CELL"].rows.empty());
}

TEST(HierarchyWalk, SchemaContentWritesMetadataOnlyAndUpdateTimesFollowLoads) {
    Gateway g;
    const std::string schema = std::string(bscAndCells).replace(0, 6, "<QUERY Content=\"schema\"");
    auto e = make(g.gateway, schema);
    for (int i = 0; i < e->packageQueryCount(); ++i) ASSERT_NE(e->packageQuery(i)->filter(), nullptr);
    Recorder r = answer(g, e);
    EXPECT_EQ(r.order, (Strings{"BSC", "CELL"}));
    EXPECT_EQ(r.classes["CELL"].attributes, (Strings{"NAME:STRING"}));
    EXPECT_TRUE(r.classes["BSC"].rows.empty());
    EXPECT_TRUE(r.classes["CELL"].rows.empty());

    auto empty = make(g.gateway, "<QUERY/>");
    EXPECT_EQ(empty->run(g.gateway), 1);
    EXPECT_TRUE(empty->packagesUsed().entries() == 0);
    EXPECT_EQ(empty->packageUpdateTime(nullptr).seconds(), 0u);
    EXPECT_EQ(e->packageUpdateTime(nullptr).seconds(), 3000000000u);
    g.reload("CELL", 3000000100UL);
    EXPECT_EQ(e->packageUpdateTime(nullptr).seconds(), 3000000100u);
    RWTime later(3000000500UL);
    e->latestUpdate(const_cast<RWOrdered&>(e->packagesUsed()), later);
    EXPECT_EQ(later.seconds(), 3000000500u);
}

TEST(XMLAnswer, SpecialMembersBecomeTheIdAndTheRowParent) {
    Gateway g;
    const char* const query = R"(<QUERY><CLASS Name="CELL"><DATAMEMBER Name="Id">Id</DATAMEMBER>
        <DATAMEMBER Name="Parent">bsc</DATAMEMBER><DATAMEMBER Name="Parent">bsc</DATAMEMBER>
        <DATAMEMBER Name="NAME">NAME</DATAMEMBER></CLASS></QUERY>)";
    auto on = make(g.gateway, query);
    Recorder r = answer(g, on);
    const Class cell = r.classes["CELL"];
    EXPECT_TRUE(cell.id);
    EXPECT_TRUE(cell.parent);
    // "Parent" at position 2 is an ordinary relation definition.
    EXPECT_EQ(cell.attributes, (Strings{"Parent->BSC", "NAME:STRING"}));
    ASSERT_EQ(cell.rows.size(), 5u);
    EXPECT_EQ(cell.rows[0].id, "3");
    EXPECT_EQ(cell.rows[0].parent, "1");
    EXPECT_EQ(cell.rows[0].values, (Strings{"1", "c3"}));
    EXPECT_EQ(cell.rows[4].parent, "2");
    // The id's type and the parent class as written.
    const auto dataset = element(text(*on->latestResult()));
    EXPECT_EQ(dataset->getNamedElement("DATASET.SCHEMA.CLASS.ID")->getAttribute("Type"), "INT");
    EXPECT_EQ(dataset->getNamedElement("DATASET.SCHEMA.CLASS.PARENT")->getAttribute("Class"), "BSC");
    // The separator inside a string travels as DEL and comes back as itself.
    EXPECT_NE(text(*on->latestResult()).find("<![CDATA[1|a\x7f" "b]]>"), std::string::npos);
    EXPECT_EQ(cell.rows[1].values[1], "a|b");

    // Rows of a class that has only the special members still reach the client.
    auto idsOnly = make(g.gateway, R"(<QUERY><CLASS Name="CELL"><DATAMEMBER Name="Id">Id</DATAMEMBER>
        <DATAMEMBER Name="Parent">bsc</DATAMEMBER></CLASS></QUERY>)");
    r = answer(g, idsOnly);
    EXPECT_TRUE(r.classes["CELL"].attributes.empty());
    EXPECT_EQ(r.classes["CELL"].ids(), (Strings{"3", "4", "5", "6", "8"}));

    Options off;
    off.specialMembers = 0;
    auto plain = make(g.gateway, query, off);
    r = answer(g, plain);
    EXPECT_FALSE(r.classes["CELL"].id);
    EXPECT_FALSE(r.classes["CELL"].parent);
    EXPECT_EQ(r.classes["CELL"].attributes,
              (Strings{"Id:INT", "Parent->BSC", "Parent->BSC", "NAME:STRING"}));
    EXPECT_EQ(r.classes["CELL"].rows[0].values, (Strings{"3", "1", "1", "c3"}));
    EXPECT_EQ(r.classes["CELL"].rows[0].parent, "");
}

TEST(XMLAnswer, ValueTextsFollowTheirTypes) {
    RWEString out;
    const struct {
        CvValue value;
        char separator;
        const char* text;
    } cases[] = {
        {CvValue(), '|', ""},
        {CvValue(new CvExpStringAttr("a|b;c")), '|', "a\x7f" "b;c"},
        {CvValue(new CvExpStringAttr("a|b;c")), ';', "a|b\x7f" "c"},
        {CvValue(new CvExpIntAttr(42)), '|', "42"},
        {CvValue(new CvExpDateAttr(RWDate(0u))), '|', ""},
        {CvValue(new CvExpTimeAttr(RWTime(0UL))), '|', ""},
        {CvValue(new CvExpDateAttr(RWDate(15, 3, 2005))), '|', "2005/03/15 00:00:00"},
    };
    for (const auto& c : cases) {
        XMLHierarchyExtracter::valueText(c.value, c.separator, out);
        EXPECT_EQ(out, c.text);
    }
    const RWTime t(RWDate(15, 3, 2005), 13, 4, 5);
    XMLHierarchyExtracter::valueText(CvValue(new CvExpTimeAttr(t)), '|', out);
    EXPECT_EQ(out, "2005/03/15 13:04:05");
    EXPECT_EQ(XMLHierarchyExtracter::typeTranslate(LONG), DataSetClass::LONG);
    EXPECT_EQ(XMLHierarchyExtracter::typeTranslate(FLOAT), DataSetClass::FLOAT);
    EXPECT_EQ(XMLHierarchyExtracter::typeTranslate(RELATION), DataSetClass::RELATION);
    EXPECT_EQ(XMLHierarchyExtracter::typeTranslate(RELATION_ONE), DataSetClass::OTHER);
}

TEST(XMLAnswer, DeltaRequestsCollectTheIdsThatNoLongerExist) {
    Gateway g;
    auto e = make(g.gateway, R"(<QUERY><CLASS Name="CELL"><CURRENT_IDS>3|7||9</CURRENT_IDS>
        <DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS>
        <CLASS Name="BSC"><CURRENT_IDS>1|x)" "\x7f" R"(y|-2147483647|77</CURRENT_IDS><DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS></QUERY>)");
    ASSERT_EQ(e->run(g.gateway), 1);
    // The extracter never writes the lists itself; ids that make no key are left out.
    DataSetDiffCreator* diff = xml(e).latestDiffResult();
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(diff->deletedIds(), "7|x\ty|77");  // the null id makes no key
    Recorder r = parsed(*diff);
    EXPECT_EQ(r.classes.count("Deleted_DataSet_Objects"), 0u);

    DataSetDiffCreator set('|', DataContent::BOTH, false);
    set.createChangedDeleted("CELL");
    EXPECT_EQ(set.classCount(), 0u);
    EXPECT_TRUE(set.isNull());
    set.addDeleted("7");
    // Ids still waiting for their class row are content too.
    EXPECT_FALSE(set.isNull());
    EXPECT_EQ(set.objectCount(), 0u);
    set.addDeleted("x\ty");
    set.createChangedDeleted("CELL");
    set.createChangedDeleted("BSC");
    ASSERT_EQ(set.classCount(), 1u);
    const auto dataset = element(text(set));
    const RWOrdered rows = dataset->getNamedElements("DATASET.DATA.OBJECT");
    ASSERT_EQ(rows.entries(), 1u);
    const auto* row = static_cast<const CvXMLElement*>(rows.at(0));
    EXPECT_EQ(row->getAttribute("Class"), "Deleted_DataSet_Objects");
    EXPECT_EQ(row->getAttribute("Id"), "CELL");
    EXPECT_EQ(row->getCharacterDataString(), "CELL|7|x\ty");
    r = parsed(set);
    EXPECT_EQ(r.classes["Deleted_DataSet_Objects"].attributes,
              (Strings{"ClassName:STRING", "Ids:STRING"}));
}

// A string key index finds ids holding a TAB: a DEL in a requested id is looked up as TAB.
TEST(XMLAnswer, ADelInARequestedIdIsLookedUpAsATab) {
    CvGateway gateway;
    CvGatewayLoader loader{gateway, CvRepositoryFactory(new CvStdRepositoryFactory)};
    loader.buildFromXML(R"(<RESPONSE><DATASET Separator="|"><SCHEMA><CLASS Name="T">
        <DATAMEMBER Name="Id" Type="STRING"/>
        <INDEX Name="k" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
        </CLASS></SCHEMA><REPOSITORY Type="XML"><CLASS Name="T"/></REPOSITORY>
        <DATA><OBJECT Class="T"><![CDATA[a)" "\t" R"(b]]></OBJECT></DATA></DATASET></RESPONSE>)",
                        "tab-test");
    loader.loadGateway();
    HierarchyExtracterFactory factory(gateway, 0, 1, 0, ";", nullptr, nullptr);
    auto e = factory.make(*element(R"(<QUERY><CLASS Name="T"><CURRENT_IDS>a)" "\x7f" R"(b;c</CURRENT_IDS>
        <DATAMEMBER Name="Id">Id</DATAMEMBER></CLASS></QUERY>)"));
    ASSERT_EQ(e->run(gateway), 1);
    EXPECT_EQ(xml(e).latestDiffResult()->deletedIds(), "c");
}

TEST(XMLAnswer, AnAnswerIsSharedUntilAReadPackageIsReloaded) {
    Gateway g;
    auto e = make(g.gateway, bscAndCells);
    ASSERT_EQ(e->run(g.gateway), 1);
    const SmartPtr<DataSetCreator> first = e->latestResult();
    EXPECT_EQ(first->usedPackages(), (std::vector<RWEString>{"BSC", "CELL"}));
    EXPECT_EQ(first->validTime().seconds(), 3000000000u);
    EXPECT_EQ(e->run(g.gateway), 1);
    EXPECT_EQ(e->latestResult().get(), first.get());
    g.reload("CELL", 3000000100UL);
    EXPECT_EQ(e->run(g.gateway), 1);
    EXPECT_NE(e->latestResult().get(), first.get());
    EXPECT_EQ(parsed(*e->latestResult()).classes["CELL"].ids(), (Strings{"5", "3", "4"}));

    // Equality: aliases take no part, filters compare by identity.
    const char* const plain = R"(<QUERY><CLASS Name="CELL" Alias="A"><DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS></QUERY>)";
    const char* const other = R"(<QUERY><CLASS Name="CELL" Alias="B"><DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS></QUERY>)";
    HierarchyExtracterFactory factory(g.gateway, 0, 1, 0, "|", nullptr, nullptr);
    auto a = factory.make(*element(plain));
    auto b = factory.make(*element(other));
    EXPECT_TRUE(xml(a) == xml(b));
    auto c = factory.make(*element(bscAndCells));
    auto d = factory.make(*element(bscAndCells));
    EXPECT_FALSE(xml(c) == xml(d));
    Options off;
    off.specialMembers = 0;
    auto f = make(g.gateway, plain, off);
    EXPECT_FALSE(xml(a) == xml(f));
}

// Throws at the third object it is asked to prepare.
class FailingInitializer : public CvExpStateInitializer {
  public:
    void initialiseRun(CvExpState*, Filterable*) override {
        if (++calls == 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            throw CvException("state initializer failed");
        }
    }
    void terminateRun(CvExpState*, Filterable*) override {}
    CvExpState* theState() override { return nullptr; }
    std::atomic<int> calls{0};
};

TEST(XMLAnswer, AWalkThatThrowsReleasesEveryWaiterAndTheNextRunExecutes) {
    Gateway g;
    FailingInitializer initializer;
    HierarchyExtracterFactory factory(g.gateway, 0, 1, 0, "|", &initializer, nullptr);
    auto e = factory.make(*element(bscAndCells));
    std::atomic<int> waitingRun{-1};
    std::atomic<bool> latestWasEmptyOrFailed{false};
    std::thread executing([&] { EXPECT_THROW(e->run(g.gateway), CvException); });
    while (initializer.calls.load() < 1) std::this_thread::yield();
    std::thread runner([&] { waitingRun = e->run(g.gateway); });
    std::thread reader([&] {
        SmartPtr<DataSetCreator> latest = e->latestResult();
        latestWasEmptyOrFailed = !latest || latest->failed();
    });
    executing.join();
    runner.join();
    reader.join();
    EXPECT_EQ(waitingRun.load(), 0);
    EXPECT_EQ(e->errorText(), "state initializer failed");
    EXPECT_TRUE(latestWasEmptyOrFailed.load());
    EXPECT_EQ(e->latestResult().get(), nullptr);
    // The next run executes again (and succeeds, the initializer failing only once).
    EXPECT_EQ(e->run(g.gateway), 1);
    EXPECT_GT(initializer.calls.load(), 3);
    EXPECT_EQ(parsed(*e->latestResult()).classes["CELL"].ids(), (Strings{"5", "3", "4"}));
}

// The first object waits for the test's signal and then fails; later calls pass.
class GatedInitializer : public CvExpStateInitializer {
  public:
    void initialiseRun(CvExpState*, Filterable*) override {
        if (++calls != 1) return;
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw CvException("gated failure");
    }
    void terminateRun(CvExpState*, Filterable*) override {}
    CvExpState* theState() override { return nullptr; }
    std::atomic<int> calls{0};
    std::atomic<bool> go{false};
};

// A walk fails while a newer answer waits for the walk lock and a reader holds the
// monitor waiting for that newer answer: everyone finishes.
TEST(XMLAnswer, AFailingWalkDoesNotBlockANewerAnswer) {
    Gateway g;
    GatedInitializer initializer;
    HierarchyExtracterFactory factory(g.gateway, 0, 1, 0, "|", &initializer, nullptr);
    auto e = factory.make(*element(bscAndCells));
    auto failing = std::async(std::launch::async, [&] {
        EXPECT_THROW(e->run(g.gateway), CvException);
    });
    while (initializer.calls.load() < 1) std::this_thread::yield();
    g.reload("CELL", 3000000300UL);
    auto newer = std::async(std::launch::async, [&] { return e->run(g.gateway); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // publishes, waits to walk
    auto reader = std::async(std::launch::async, [&] { return e->latestResult(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // holds the monitor
    initializer.go = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (failing.wait_until(deadline) != std::future_status::ready ||
        newer.wait_until(deadline) != std::future_status::ready ||
        reader.wait_until(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the threads did not finish\n");
        std::_Exit(1);  // the blocked threads cannot be joined
    }
    EXPECT_EQ(newer.get(), 1);
    SmartPtr<DataSetCreator> latest = reader.get();
    ASSERT_TRUE(latest);
    EXPECT_FALSE(latest->failed());
    EXPECT_EQ(latest->validTime().seconds(), 3000000300u);
}

// Records whether two objects were ever being evaluated at once.
class SlowInitializer : public CvExpStateInitializer {
  public:
    void initialiseRun(CvExpState*, Filterable*) override {
        if (++active > 1) overlapped = true;
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void terminateRun(CvExpState*, Filterable*) override { --active; }
    CvExpState* theState() override { return nullptr; }
    std::atomic<int> active{0}, calls{0};
    std::atomic<bool> overlapped{false};
};

// A run that finds a package reloaded while another walk executes waits for that walk and
// then writes an answer of its own.
TEST(XMLAnswer, ExecutingWalksDoNotOverlap) {
    Gateway g;
    SlowInitializer initializer;
    HierarchyExtracterFactory factory(g.gateway, 0, 1, 0, "|", &initializer, nullptr);
    auto e = factory.make(*element(bscAndCells));
    std::thread first([&] { EXPECT_EQ(e->run(g.gateway), 1); });
    while (initializer.calls.load() < 1) std::this_thread::yield();
    RWTime later(3000000200UL);
    g.p("BSC").setLoadTime(&later);  // the load time alone: the objects stay as they are
    std::thread second([&] { EXPECT_EQ(e->run(g.gateway), 1); });
    first.join();
    second.join();
    EXPECT_FALSE(initializer.overlapped.load());
    EXPECT_EQ(initializer.calls.load(), 8);
    EXPECT_EQ(e->latestResult()->validTime().seconds(), 3000000200u);
}

// A package read from a file and reloaded through the loader twice within one second of
// its load time: the second answer has the second load's objects, not the cached first.
TEST(XMLAnswer, AReloadWithinTheSameSecondGivesTheNewContents) {
    tvtest::ScratchDir dir;
    dir.write("Site", "1\tone\n");
    dir.write("def.xml", R"(<RESPONSE><DATASET Separator="|"><SCHEMA>
  <CLASS Name="Site"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="Name" Type="STRING"/></CLASS>
</SCHEMA><REPOSITORY Type="ASCII">
  <CLASS Name="Site"><DATAMEMBER Name="Id"/><DATAMEMBER Name="Name"/></CLASS>
</REPOSITORY></DATASET></RESPONSE>)");
    CvGateway gateway;
    CvGatewayLoader loader(gateway, CvRepositoryFactory(new CvStdRepositoryFactory));
    loader.buildFromXMLFile(dir.file("def.xml"));
    loader.loadGateway();
    CvPackage& site = *gateway.findPackage("Site");
    auto e = make(gateway, R"(<QUERY><CLASS Name="Site"><DATAMEMBER Name="Name">Name</DATAMEMBER></CLASS></QUERY>)");
    auto names = [&] {
        EXPECT_EQ(e->run(gateway), 1) << e->errorText().str();
        Strings out;
        Recorder r = parsed(*e->latestResult());
        for (const auto& row : r.classes["Site"].rows) out.push_back(row.values.at(0));
        return out;
    };
    // Repeated until both loads fall within one second of the clock.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10);
        dir.write("Site", "1\tone\n");
        loader.updatePackage("Site", nullptr, nullptr);
        ASSERT_EQ(names(), (Strings{"one"}));
        const unsigned long first = site.loadTime().seconds();
        dir.write("Site", "1\ttwo\n2\tthree\n");
        loader.updatePackage("Site", nullptr, nullptr);
        if (site.loadTime().seconds() == first) break;
    }
    EXPECT_EQ(names(), (Strings{"two", "three"}));
    // Nothing reloaded since: the same answer object is served.
    SmartPtr<DataSetCreator> kept = e->latestResult();
    EXPECT_EQ(e->run(gateway), 1);
    EXPECT_EQ(e->latestResult().get(), kept.get());
}

}  // namespace
