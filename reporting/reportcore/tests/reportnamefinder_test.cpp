// The report name finder over an "Instance" package: report names (local-key width 3, the
// default), ancestors, FDNs, cycles in the parent links, gateways without the package's
// parts, and one finder shared by eight threads.
#include "reportcore/reportnamefinder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kitext/exception.h"
#include "testsupport/instancepackagefixture.h"

using instancefixture::DetailFinder;
using instancefixture::fixtureGateway;
using instancefixture::instanceGateway;

namespace {

std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const CvException& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

}  // namespace

TEST(ReportNameFinder, NamesClimbToTheStopEntityWithPaddedKeys) {
    ASSERT_EQ(ReportNameFinder::localKeyWidth(), 3);
    auto gw = fixtureGateway();
    DetailFinder details;
    ReportNameFinder f(*gw, &details, 10, ",");
    EXPECT_EQ(f.findName(3), "Net A,  7,12345");  // a short key padded, a long one whole
    EXPECT_EQ(f.findName(2), "Net A,  7");
    EXPECT_EQ(f.findName(1), "Net A");  // the stop entity's own name alone
    EXPECT_EQ(f.findInstanceName(3), "Sector 12345");
    EXPECT_EQ(thrown([&] { f.findName(99); }), "ReportNameFinder: fatal error - instance not found: 99");
    EXPECT_EQ(thrown([&] { f.findInstanceName(99); }), "ReportNameFinder: fatal error - instance not found: 99");

    ReportNameFinder none(*gw, &details, -1, ",");
    EXPECT_EQ(none.findName(3), "Sector 12345");  // the chain never meets the stop entity
    EXPECT_EQ(thrown([&] { none.scenarioInstance(3); }),
              "ReportNameFinder::scenarioInstance(), _firstScenarioEntity is not set");
    EXPECT_EQ(f.scenarioInstance(3), 1);
}

TEST(ReportNameFinder, ParentInstance) {
    auto gw = fixtureGateway();
    ReportNameFinder f(*gw, nullptr, 10, " ");
    EXPECT_EQ(f.parentInstance(3, 10), 1);
    EXPECT_EQ(f.parentInstance(3, 20), 2);
    EXPECT_EQ(f.parentInstance(3, 30), 3);
    EXPECT_EQ(thrown([&] { f.parentInstance(3, 99); }), "ReportNameFinder: fatal error - instance not found: 3");
    EXPECT_EQ(thrown([&] { f.parentInstance(99, 10); }), "ReportNameFinder: fatal error - instance not found: 99");
    EXPECT_NE(f.find(2), nullptr);
    EXPECT_EQ(f.find(99), nullptr);
}

TEST(ReportNameFinder, FullyDistinguishedNames) {
    // 7: a NAME entity without a name; 8: an entity without entity context; 9: a LABEL
    // entity without a label.
    auto gw = instanceGateway({{1, 10, 0, "Net A", "north", "1", ""},
                               {2, 20, 1, "Cell 7", "", "7", "L7"},
                               {3, 30, 2, "Sector 12345", "", "12345", ""},
                               {7, 10, 0, "Net B", "", "9", ""},
                               {8, 40, 7, "Odd", "x", "k8", "y"},
                               {9, 20, 7, "Cell", "n9", "c9", ""}});
    DetailFinder details;
    ReportNameFinder f(*gw, &details, 10, ",");
    struct Case {
        int id;
        const char* fdn;
    };
    for (const Case& c : {Case{3, "NET=north/CELL=L7/SECTOR=12345"}, Case{1, "NET=north"}, Case{7, "NET=9"},
                          Case{8, "NET=9/40=k8"}, Case{9, "NET=9/CELL=c9"}, Case{99, ""}})
        EXPECT_EQ(f.instanceFDN(c.id), c.fdn) << c.id;
    ReportNameFinder without(*gw, nullptr, 10, ",");
    EXPECT_EQ(without.instanceFDN(3), "10=1/20=7/30=12345");
}

// A cycle in the parent links (database data) ends every climb.
TEST(ReportNameFinder, CyclesInTheParentLinksEnd) {
    auto gw = fixtureGateway();  // 6 objects
    DetailFinder details;
    ReportNameFinder f(*gw, &details, 10, ",");
    EXPECT_EQ(f.findName(4), "Loop 4");
    EXPECT_EQ(f.findName(5), "Pair 5");
    EXPECT_EQ(f.findName(6), "Pair 6");
    EXPECT_EQ(f.parentInstance(4, 30), 4);
    EXPECT_EQ(f.parentInstance(5, 20), 5);
    EXPECT_EQ(thrown([&] { f.parentInstance(4, 10); }), "ReportNameFinder: fatal error - instance not found: 4");
    EXPECT_EQ(thrown([&] { f.parentInstance(5, 10); }), "ReportNameFinder: fatal error - instance not found: 5");
    EXPECT_EQ(thrown([&] { f.scenarioInstance(6); }), "ReportNameFinder: fatal error - instance not found: 6");
    // One level per object of the package, then the names built so far.
    EXPECT_EQ(f.instanceFDN(4), "SECTOR=4/SECTOR=4/SECTOR=4/SECTOR=4/SECTOR=4/SECTOR=4");
    EXPECT_EQ(f.instanceFDN(5), "CELL=6/CELL=5/CELL=6/CELL=5/CELL=6/CELL=5");
}

TEST(ReportNameFinder, AGatewayWithoutThePackagesPartsIsRefused) {
    struct Case {
        const char* skip;
        bool unique;
        const char* text;
    };
    for (const Case& c : {Case{"reportName", true, "has no column \"reportName\""},
                          Case{"parentinstance_id", true, "has no column \"parentinstance_id\""},
                          Case{"entity_id", true, "has no column \"entity_id\""},
                          Case{"localkey", true, "has no column \"localkey\""},
                          Case{"name", true, "has no column \"name\""}, Case{"label", true, "has no column \"label\""},
                          Case{"", false, "has no unique index"}}) {
        auto gw = instanceGateway({{1, 10, 0, "Net A", "north", "1", ""}}, c.skip, c.unique);
        const std::string text = thrown([&] { ReportNameFinder f(*gw, nullptr, 10, ","); });
        EXPECT_NE(text.find(c.text), std::string::npos) << c.skip << ": " << text;
    }
    CvGateway empty(SmartPtr<CvPackageFactory>(), nullptr);
    EXPECT_EQ(thrown([&] { ReportNameFinder f(empty, nullptr, 10, ","); }),
              "ReportNameFinder: the gateway has no package \"Instance\"");
}

TEST(ReportNameFinder, OneFinderOnEightThreadsGivesTheSingleThreadAnswers) {
    auto gw = fixtureGateway();
    DetailFinder details;
    ReportNameFinder f(*gw, &details, 10, ",");
    auto answers = [&f] {
        std::vector<std::string> out;
        for (int id = 1; id <= 7; ++id) {
            out.push_back(thrown([&] { out.push_back(f.findName(id).data()); }));
            out.push_back(f.instanceFDN(id).data());
            out.push_back(thrown([&] { out.push_back(std::to_string(f.parentInstance(id, 10))); }));
        }
        return out;
    };
    const std::vector<std::string> expected = answers();
    std::vector<std::vector<std::string>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200 && (round == 0 || got[t] == expected); ++round) got[t] = answers();
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t], expected) << t;
}
