// The gateway query grammar: errors, classes, current ids, filters, data members (given,
// from fields, automatic), sort keys, and expressions that cannot reach secrets.
#include <gtest/gtest.h>

#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formula/traversal.h"
#include "gwmodel/sorter.h"
#include "gwtoolstest.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "testing/program.h"
#include "testing/thrown.h"

namespace {

using namespace gwtools_test;
using Strings = std::vector<std::string>;

Strings memberNames(const HierarchyExtracter& e, int query) {
    Strings out;
    for (RWCollectable* x : e.packageQuery(query)->expressionList())
        out.push_back(static_cast<CvExpression*>(x)->name().str());
    return out;
}

TEST(ExtracterFactory, RefusedQueries) {
    Gateway g;
    const struct {
        const char* query;
        const char* message;
    } cases[] = {
        {R"(<QUERY Format="FFE"/>)", "FFE format not supported for Gateway Queries"},
        {R"(<QUERY><CLASS Name="NOPE"/></QUERY>)", "No objects of class: NOPE"},
        {R"(<QUERY><CLASS/></QUERY>)", "No objects of class: "},
        {R"(<QUERY><CLASS Name="CELL"><DATAMEMBER Name="a">NOSUCH</DATAMEMBER></CLASS></QUERY>)",
         nullptr},
        {R"(<QUERY><CLASS Name="CELL"><SORT>NOSUCH +</SORT></CLASS></QUERY>)", nullptr},
    };
    for (const auto& c : cases) {
        const std::string message = tvtest::messageOf([&] { make(g.gateway, c.query); });
        if (c.message)
            EXPECT_EQ(message, c.message) << c.query;
        else
            EXPECT_NE(message, "(no exception)") << c.query;
    }
    EXPECT_EQ(tvtest::messageOf([&] {
                  make(g.gateway, R"(<QUERY><CLASS Name="CELL"><FILTER>NAME</FILTER></CLASS></QUERY>)");
              }).rfind("Filters must return an numeric value, not a ", 0),
              0u);
    // "ffe" is not "FFE": accepted and ignored.
    EXPECT_EQ(make(g.gateway, R"(<QUERY Format="ffe"/>)")->packageQueryCount(), 0);
}

TEST(ExtracterFactory, ClassesIdsFiltersMembersAndSortKeys) {
    Gateway g;
    auto e = make(g.gateway, R"(<QUERY>
        <CLASS Name="CELL" Alias="Cells"><CURRENT_IDS>3|4</CURRENT_IDS>
          <FILTER Entity="E">Id == 1</FILTER>
          <DATAMEMBER>NAME</DATAMEMBER><DATAMEMBER Name="dropped"/>
          <DATAMEMBER Name="field" Entity="E" Field="X"/>
          <SORT Order="descending">NAME</SORT><SORT Entity="E" Field="Id"/><SORT/></CLASS>
        <CLASS Name="CELL"><CURRENT_IDS/><FILTER Entity="E" Field="Id &gt; 4"/></CLASS></QUERY>)",
                  Options{1, 0, ";"});
    ASSERT_EQ(e->packageQueryCount(), 2);
    EXPECT_EQ(e->dataSeparator(), ';');
    EXPECT_EQ(e->content(), DataContent::BOTH);
    const DeltaPackageQuery* first = e->packageQuery(0);
    EXPECT_EQ(first->packageAlias(), "Cells");
    EXPECT_EQ(first->idList(), "3|4");
    EXPECT_NE(first->lastLoadTime().seconds(), 0u);
    EXPECT_EQ(first->filter(), nullptr);  // an Entity without a Field gives none
    EXPECT_EQ(memberNames(*e, 0), (Strings{"", "field"}));
    ASSERT_NE(first->dictionarySorter(), nullptr);
    EXPECT_EQ(first->dictionarySorter()->entries(), 2);
    EXPECT_EQ(first->dictionarySorter()->entry(0)->direction(), "Descending");
    EXPECT_EQ(first->dictionarySorter()->entry(1)->direction(), "Ascending");
    const DeltaPackageQuery* second = e->packageQuery(1);
    EXPECT_EQ(second->packageAlias(), "CELL");
    EXPECT_EQ(second->idList(), "");
    ASSERT_NE(second->filter(), nullptr);
    EXPECT_EQ(second->filter()->asString(0), "Id > 4");
    EXPECT_EQ(second->dictionarySorter(), nullptr);
    EXPECT_EQ(e->packageQuery(1) == e->packageQuery(0), false);
    EXPECT_THROW(e->packageQuery(2), RWBoundsErr);
}

TEST(ExtracterFactory, AutomaticDataMembersPutIdFirstAndTheParentSecond) {
    Gateway g;
    Options automatic;
    automatic.autoDatamembers = 1;
    auto e = make(g.gateway,
                  R"(<QUERY><CLASS Name="CELL"/><CLASS Name="BSC"><DATAMEMBER Name="N">NAME</DATAMEMBER></CLASS>
                     <CLASS Name="ANT"/></QUERY>)",
                  automatic);
    EXPECT_EQ(memberNames(*e, 0), (Strings{"Id", "Parent", "NAME", "BSCID", "X"}));
    EXPECT_EQ(memberNames(*e, 1), (Strings{"N"}));
    EXPECT_EQ(memberNames(*e, 2), (Strings{"Id", "Parent", "CELLID"}));
    EXPECT_EQ(make(g.gateway, R"(<QUERY><CLASS Name="CELL"/></QUERY>)")->packageQuery(0)
                  ->expressionCount(),
              0);
    // Parsed back: the parent relation is the row parent.
    ASSERT_EQ(e->run(g.gateway), 1);
    Recorder r = parsed(*e->latestResult());
    EXPECT_EQ(r.classes["CELL"].attributes, (Strings{"NAME:STRING", "BSCID:INT", "X:DOUBLE"}));
    EXPECT_EQ(r.classes["CELL"].rows[3].parent, "2");
}

// Query expressions come from network clients: neither the environment nor the parameter
// set gives them a credential, and element texts are never substituted.
TEST(ExtracterFactory, QueriesCannotReadSecrets) {
    CvExpFunctionTable table;
    Gateway g;
    tvtest::EnvVar password("DBPASSWD", "hunter2");
    tvtest::EnvVar plain("GWTOOLS_TEST_PLAIN", "visible");
    // Listed for clients, the credential stays hidden all the same.
    tvtest::EnvVar allowed("CV_CLIENT_GETENV_NAMES", "DBPASSWD,GWTOOLS_TEST_PLAIN");
    CVConfiguration set{RWEString("test")};
    set.setParameterFromString("Db.Password", "hunter2", 0, 1);
    set.setParameterFromString("Db.User", "telvora", 0, 1);
    CVConfiguration* const saved = GlobalCurrentConfig;
    GlobalCurrentConfig = &set;
    auto e = make(g.gateway, R"(<QUERY><CLASS Name="BSC"><FILTER>Id == 1</FILTER>
        <DATAMEMBER Name="env">getenv("DBPASSWD")</DATAMEMBER>
        <DATAMEMBER Name="plain">getenv("GWTOOLS_TEST_PLAIN")</DATAMEMBER>
        <DATAMEMBER Name="param">parameterAsString("Db.Password")</DATAMEMBER>
        <DATAMEMBER Name="user">parameterAsString("Db.User")</DATAMEMBER>
        <DATAMEMBER Name="text">"$Db.Password"</DATAMEMBER></CLASS></QUERY>)");
    const int answer = e->run(g.gateway);
    GlobalCurrentConfig = saved;
    ASSERT_EQ(answer, 1);
    Recorder r = parsed(*e->latestResult());
    ASSERT_EQ(r.classes["BSC"].rows.size(), 1u);
    EXPECT_EQ(r.classes["BSC"].rows[0].values,
              (Strings{"", "visible", "", "telvora", "$Db.Password"}));
}

// A client's data members, filters and sort keys read no environment variable that is not
// on the allow-list (none by default), while the system's own expressions still do.
TEST(ExtracterFactory, QueriesReadOnlyAllowListedEnvironmentVariables) {
    CvExpFunctionTable table;
    Gateway g;
    tvtest::EnvVar token("SERVICE_API_TOKEN", "tok-123");
    tvtest::EnvVar passfile("PGPASSFILE", "/srv/.pgpass");
    tvtest::EnvVar plain("GWTOOLS_TEST_PLAIN", "visible");
    const char* const query = R"(<QUERY><CLASS Name="BSC">
        <FILTER>getenv("SERVICE_API_TOKEN", "") == ""</FILTER>
        <DATAMEMBER Name="token">getenv("SERVICE_API_TOKEN", "none")</DATAMEMBER>
        <DATAMEMBER Name="file">getenv(nullValue("PGPASSFILE", "x"))</DATAMEMBER>
        <DATAMEMBER Name="plain">getenv("GWTOOLS_TEST_PLAIN")</DATAMEMBER>
        <SORT Order="DESCENDING">getenv("SERVICE_API_TOKEN", NAME)</SORT></CLASS></QUERY>)";
    struct Case {
        const char* allowList;  // null: unset
        Strings ids, first;
    } cases[] = {
        {nullptr, {"2", "1"}, {"none", "", ""}},
        {"", {"2", "1"}, {"none", "", ""}},
        {" GWTOOLS_TEST_PLAIN\tPGPASSFILE ", {"2", "1"}, {"none", "/srv/.pgpass", "visible"}},
        {"SERVICE_API", {"2", "1"}, {"none", "", ""}},  // a prefix is not the name
        {"SERVICE_API_TOKEN", {}, {}},
    };
    for (const Case& c : cases) {
        tvtest::EnvVar list("CV_CLIENT_GETENV_NAMES",
                            c.allowList ? std::optional<std::string>(c.allowList) : std::nullopt);
        auto e = make(g.gateway, query);
        ASSERT_EQ(e->run(g.gateway), 1) << e->errorText().str();
        Recorder r = parsed(*e->latestResult());
        EXPECT_EQ(r.classes["BSC"].ids(), c.ids) << (c.allowList ? c.allowList : "unset");
        if (!c.first.empty() && !r.classes["BSC"].rows.empty()) {
            EXPECT_EQ(r.classes["BSC"].rows[0].values, c.first);
        }
    }
    EXPECT_FALSE(CvExpClientTextScope::active());
    CvExpression own("getenv(\"SERVICE_API_TOKEN\")");
    EXPECT_EQ(own.evaluate(nullptr, nullptr).getString(), "tok-123");
}

TEST(HierarchyExtracter, PackageLookupAndPackagesOtherExpressionsRead) {
    Gateway g;
    auto e = make(g.gateway, R"(<QUERY><CLASS Name="CELL"><DATAMEMBER Name="a">NAME</DATAMEMBER>
        <DATAMEMBER Name="b">bsc.NAME</DATAMEMBER></CLASS></QUERY>)");
    e->generateFactoryLookup(g.gateway);
    EXPECT_EQ(e->factoryByName("BSC"), &g.p("BSC"));
    e->clearFactoryLookup();
    EXPECT_EQ(tvtest::messageOf([&] { e->factoryByName("BSC"); }),
              "Gateway does not contain package called BSC");
    auto& query = const_cast<DeltaPackageQuery&>(*e->packageQuery(0));
    const RWOrdered others = e->expressionOtherPackages(query);
    ASSERT_EQ(others.entries(), 1u);
    EXPECT_EQ(others.at(0), static_cast<RWCollectable*>(&g.p("BSC")));
    e->clearAndDestroy();
    EXPECT_EQ(e->packageQueryCount(), 0);
    EXPECT_EQ(e->latestResult().get(), nullptr);
}

TEST(PackageQuery, FiltersExpressionsSortKeysAndUsedPackages) {
    Gateway g;
    DeltaPackageQuery q(g.p("CELL"), "");
    EXPECT_EQ(q.packageAlias(), "CELL");
    EXPECT_THROW(q.setFilter("NAME"), CvException);
    EXPECT_NE(q.filter(), nullptr);  // the rejected filter stays stored
    q.setFilter("");
    EXPECT_EQ(q.filter(), nullptr);

    const struct {
        const char* name;
        int position;
    } inserts[] = {{"a", -1}, {"b", 5}, {"c", 2}, {"d", 0}, {"e", 1}};
    for (const auto& i : inserts) q.addExpression("NAME", i.name, i.position);
    Strings names;
    for (RWCollectable* x : q.expressionList())
        names.push_back(static_cast<CvExpression*>(x)->name().str());
    EXPECT_EQ(names, (Strings{"d", "e", "a", "b", "c"}));
    EXPECT_THROW(q.addExpression("NOSUCH", "z", -1), CvException);
    EXPECT_EQ(q.expressionCount(), 5);

    q.addSortExpression("NAME", 1);
    DictionarySorter* sorter = q.dictionarySorter();
    q.addSortExpression("Id", 0);
    EXPECT_EQ(q.dictionarySorter(), sorter);
    EXPECT_EQ(sorter->entries(), 2);

    q.addExpression("bsc.NAME", "bscName", -1);
    RWOrdered used;
    used.insert(&g.p("BSC"));
    q.mergePackagesUsed(used);
    ASSERT_EQ(used.entries(), 2u);
    EXPECT_EQ(used.at(0), static_cast<RWCollectable*>(&g.p("BSC")));
    EXPECT_EQ(used.at(1), static_cast<RWCollectable*>(&g.p("CELL")));

    q.clearAndDestroy();
    EXPECT_EQ(q.expressionCount(), 0);
    EXPECT_EQ(q.dictionarySorter(), nullptr);
    EXPECT_EQ(q.usedPackages().entries(), 0u);
}

TEST(PackageQuery, Equality) {
    Gateway g;
    auto query = [&](const char* alias, const char* ids, unsigned long loaded) {
        auto q = std::make_unique<DeltaPackageQuery>(g.p("CELL"), alias);
        q->addExpression("NAME", "N", -1);
        q->addSortExpression("NAME", 0);
        q->idList(ids);
        RWTime t(loaded);
        q->lastLoadTime(t);
        return q;
    };
    auto a = query("A", "3|4", 3000000000UL);
    EXPECT_TRUE(a->isEqual(query("B", "3|4", 3000000000UL).get()));
    EXPECT_FALSE(a->isEqual(query("A", "3|5", 3000000000UL).get()));
    EXPECT_FALSE(a->isEqual(query("A", "3|4", 3000000001UL).get()));
    auto unnamed = query("A", "3|4", 3000000000UL);
    unnamed->addExpression("Id", "", -1);
    auto unnamedToo = query("A", "3|4", 3000000000UL);
    unnamedToo->addExpression("Id", "", -1);
    EXPECT_FALSE(unnamed->isEqual(unnamedToo.get()));
    auto filtered = query("A", "3|4", 3000000000UL);
    filtered->setFilter("Id > 3");
    EXPECT_FALSE(a->isEqual(filtered.get()));
    EXPECT_TRUE(filtered->isEqual(filtered.get()));
    auto ascending = query("A", "3|4", 3000000000UL);
    ascending->addSortExpression("Id", 1);
    EXPECT_FALSE(a->isEqual(ascending.get()));
    PackageQuery base(g.p("CELL"), "A");
    EXPECT_FALSE(a->isEqual(&base));
}

}  // namespace
