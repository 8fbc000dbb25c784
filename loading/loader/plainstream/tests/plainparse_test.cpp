// The loader's scripted parser reading through the plain-file stream of the `loader`
// build: a measurement file parsed to its end, and a named input that opens but cannot be
// read (a folder), which ends the parse with an error instead of waiting for ever.
#include <gtest/gtest.h>

#include "loader/tokenparserstream.h"
#include "parserfixture.h"

using ldtest::ParserRig;

namespace {

const char* dgText = "(package File 0 (package Cell 2 STRING))\n";

void cellScript(PerformParserData& d) {
    d.addTransition("start", "body", "<default>", "<next>", "push File", 0);
    d.addTransition("body", "body", "\"CELL\"", "<next>", "push Cell;skip;collect 2;pop", 0);
    d.addTransition("body", "body", "<default>", "<next>", "<null>", 0);
}

}  // namespace

TEST(PlainStreamParse, AMeasurementFileIsParsedToItsEnd) {
    ParserRig rig(dgText);
    cellScript(*rig.script);
    rig.manager.watched = {"Cell"};
    PerformParser& p = rig.make();
    ASSERT_NE(dynamic_cast<TokenParserStream*>(p.parserStream()), nullptr);
    EXPECT_EQ(p.parseFile(rig.input("CELL 101\t250\nCELL 102 310\n").c_str()), 1);
    EXPECT_EQ(rig.log.errors(), std::vector<std::string>{}) << rig.log.all();
    ASSERT_EQ(rig.manager.sections.size(), 1u);
    auto& cells = rig.manager.sections[0]["Cell"];
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0]["f0"], "101");
    EXPECT_EQ(cells[0]["f1"], "250");
    EXPECT_EQ(cells[1]["f0"], "102");
    EXPECT_EQ(cells[1]["f1"], "310");
}

TEST(PlainStreamParse, AnInputThatOpensButCannotBeReadEndsTheParseWithCode11) {
    ParserRig rig(dgText);
    cellScript(*rig.script);
    PerformParser& p = rig.make();
    const std::string folder = rig.dir.str();
    EXPECT_EQ(p.parseFile(folder.c_str()), 0);
    std::string expected = "BDS: Error. Unable to read data stream for parsing: ";
    expected += folder;
    expected += ".\n";
    EXPECT_EQ(rig.log.errors(), std::vector<std::string>{expected});
    EXPECT_EQ(rig.log.rules.errorCode(), 11);
    EXPECT_TRUE(rig.manager.sections.empty());
}
