// Token trees from and to form-file entries.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "kitext/exception.h"
#include "perftable/token.h"
#include "sysutil/formfile.h"
#include "testing/formentry.h"

namespace {

// The tree as "name{child,child}" with children sorted, so that two trees with the same
// names and sub-token sets give the same text whatever their hash order.
std::string shape(const PerformToken& token) {
    std::multiset<std::string> children;
    RWHashTableIterator it(token.subTokens());
    while (RWCollectable* item = it()) {
        const auto* sub = static_cast<const PerformToken*>(item);
        children.insert(shape(*sub));
    }
    std::string s = token.data();
    if (children.empty()) return s;
    s += "{";
    for (auto c = children.begin(); c != children.end(); ++c)
        s += (c == children.begin() ? "" : ",") + *c;
    return s + "}";
}

TEST(PerformToken, TreeWrittenAsFormFileTextReadsBackWithSameNameSets) {
    PerformToken root("report");
    PerformToken* cells = root.addSubToken("cells");
    cells->addSubToken("cell 1");  // a blank needs quoting in the text
    cells->addSubToken("cell(2)");
    root.addSubToken("sectors")->addSubToken("alpha");
    root.addSubToken("cells");  // the same name twice gives two sub-tokens

    std::unique_ptr<FormFileEntry> written(root.createFormFileEntry());
    const RWEString text = written->writeToString("");
    std::unique_ptr<FormFileEntry> read = tvtest::entry(text.data());
    PerformToken back(*read);
    EXPECT_EQ(shape(back), shape(root));
    EXPECT_EQ(shape(back), "report{cells,cells{cell 1,cell(2)},sectors{alpha}}");
    EXPECT_EQ(back.subTokenCount(), 3);
}

TEST(PerformToken, OnlyEntriesNamedTokenWithAValueConfigure) {
    for (const char* text :
         {"(tokens \"x\" (token \"y\"))", "(Token \"x\" (token \"y\"))", "(token (token \"y\"))"}) {
        PerformToken token("kept");
        token.addSubToken("old");
        std::unique_ptr<FormFileEntry> e = tvtest::entry(text);
        token.configure(*e);
        EXPECT_EQ(std::string(token.data()), "kept") << text;
        EXPECT_EQ(token.subTokenCount(), 0) << text;
    }
}

TEST(PerformToken, ChildrenWithOtherNamesAreIgnoredAndOnlyDirectSubTokensCount) {
    std::unique_ptr<FormFileEntry> e =
        tvtest::entry("(token top (note \"n\") (token mid (token deep)) (token mid))");
    PerformToken token(*e);
    EXPECT_EQ(std::string(token.data()), "top");
    EXPECT_EQ(token.subTokenCount(), 2);
    EXPECT_EQ(token.subToken("mid"), 1);
    EXPECT_EQ(token.subToken("deep"), 0);
    EXPECT_EQ(token.subToken("note"), 0);
}

TEST(PerformToken, EntriesDeeperThanTheReaderAcceptsAreRefused) {
    // Built in memory: a chain of nested "token" entries past the reader's limit.
    auto top = std::make_unique<FormFileEntry>("token", 1, 1);
    top->addvalue("t");
    FormFileEntry* last = top.get();
    for (int i = 0; i <= FormFileEntry::nestingLimit(); ++i) last = last->newentry("token", "t");
    EXPECT_THROW(PerformToken token(*top), CvException);
}

}  // namespace
