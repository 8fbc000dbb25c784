// Listings of the function table: sorted entries, groups, the form-file tree and the
// printout; the shared calculator and generator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/functionnode.h"
#include "kit/collections.h"
#include "kitext/ordered.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"

namespace {
class Fn : public CvExpFunctionNode {
  public:
    explicit Fn(const char* name) : CvExpFunctionNode(name, 0, 0, INT) {}
    CvExpNode* clone() const override { return new Fn(*this); }
};

// Groups that differ only in case sort together but are listed apart. The built-in
// functions are dropped first, so the listings hold the entries added here alone.
class Listing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        { CvExpFunctionTable table; }
        CvExpFunctionTable::tidy();
        CvExpFunctionTable::add(new Fn("c1"), "Package", "INT c1()", "third");
        CvExpFunctionTable::add(new Fn("B1"), "Package", "INT B1()", "second");
        CvExpFunctionTable::add(new Fn("a1"), "package", "INT a1()", "first");
        CvExpFunctionTable::add(new Fn("zed"), "Alpha", "INT zed()", "last key, first group");
    }
};

std::vector<std::string> keys(const RWOrdered& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.entries(); ++i)
        out.push_back(static_cast<RWCollectableString*>(list.at(i))->data());
    return out;
}
}  // namespace

TEST_F(Listing, SortedByGroupThenKeyIgnoringCase) {
    struct Case {
        const char* group;
        std::vector<std::string> keys;
    } cases[] = {
        {nullptr, {"zed", "a1", "B1", "c1"}},
        {"Package", {"B1", "c1"}},  // the group text must match exactly
        {"Nothing", {}},
    };
    for (const auto& c : cases) {
        RWESortedVector out;
        CvExpFunctionTable::getSortedFunctionTable(out, c.group);
        EXPECT_EQ(keys(out), c.keys) << (c.group ? c.group : "all");
    }
}

TEST_F(Listing, GroupsStartWhereTheSpellingChanges) {
    RWOrdered groups;
    CvExpFunctionTable::getGroups(groups);
    EXPECT_EQ(keys(groups), (std::vector<std::string>{"Alpha", "package", "Package"}));
    groups.clearAndDestroy();
}

TEST_F(Listing, FormFileTreeHoldsGroupsOfFunctions) {
    FormFileEntry root("ROOT", 0, 0);
    CvExpFunctionTable::asFormFileEntry(&root);
    ASSERT_EQ(root.numberOfNodes(), 3);
    const FormFileEntry* package = root.entry(2);
    EXPECT_EQ(std::string(package->name().data()), "Group");
    EXPECT_EQ(std::string(package->string(0).data()), "Package");
    ASSERT_EQ(package->numberOfNodes(), 2);
    const FormFileEntry* b1 = package->entry(0);
    EXPECT_EQ(std::string(b1->name().data()), "Function");
    EXPECT_EQ(std::string(b1->string(0).data()), "B1");
    ASSERT_EQ(b1->numberOfNodes(), 2);
    EXPECT_EQ(std::string(b1->entry(0)->name().data()), "Prototype");
    EXPECT_EQ(std::string(b1->entry(0)->string(0).data()), "INT B1()");
    EXPECT_EQ(std::string(b1->entry(1)->name().data()), "Description");
    EXPECT_EQ(std::string(b1->entry(1)->string(0).data()), "second");
}

TEST_F(Listing, PrintoutIsTheTreeBetweenRules) {
    tvtest::captureStdout();
    CvExpFunctionTable::printFunctionTable();
    const std::string out = tvtest::capturedStdout();
    const std::string rule = std::string(60, '-') + "\n";
    ASSERT_GT(out.size(), 2 * rule.size());
    EXPECT_EQ(out.substr(0, rule.size()), rule);
    EXPECT_EQ(out.substr(out.size() - rule.size()), rule);
    EXPECT_NE(out.find("Expression Function Table"), std::string::npos) << out;
    EXPECT_NE(out.find("last key, first group"), std::string::npos) << out;
    EXPECT_NE(out.find("# End:\n" + rule), std::string::npos) << out;
}

TEST_F(Listing, SharedCalculatorAndGeneratorLiveUntilTidy) {
    tvtest::captureStdout();  // the calculator warns without its load file
    Traffic* traffic = CvExpFunctionTable::traffic();
    CvRandom* random = CvExpFunctionTable::random();
    tvtest::capturedStdout();
    ASSERT_NE(traffic, nullptr);
    ASSERT_NE(random, nullptr);
    EXPECT_EQ(CvExpFunctionTable::traffic(), traffic);
    EXPECT_EQ(CvExpFunctionTable::random(), random);
    CvExpFunctionTable::tidy();
    RWESortedVector out;
    CvExpFunctionTable::getSortedFunctionTable(out, nullptr);
    EXPECT_EQ(out.entries(), 0u);
}
