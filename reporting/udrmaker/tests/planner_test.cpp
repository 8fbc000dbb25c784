// The table planner over the fixture join graph with the dictionary of the test database:
// columns, completion with the connecting and scenario tables, trimming, aliases and the
// refused graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbext/hierarchysqltable.h"
#include "reportsupport/criteria.h"
#include "kitext/exception.h"
#include "testing/capture.h"
#include "udrmaker/queryfielder.h"
#include "testing/thrown.h"
#include "udrfixture.h"

namespace {

std::vector<std::string> aliases(const std::vector<HierarchySQLTable*>& tables) {
    std::vector<std::string> out;
    for (const HierarchySQLTable* t : tables) out.emplace_back(t->alias().data());
    return out;
}

class Planner : public udrtest::UdrDb {};

TEST_F(Planner, TwoFactTablesPullInTheScopeRootAndOneScenarioTable) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    m.addField("3", "fact_cell", "a", 0, 0, nullptr, INT);
    m.addField("4", "fact_sector", "b", 68, 0, nullptr, INT);
    m.addTables("42abc");

    const std::vector<std::string> used = aliases(m.usedTables());
    ASSERT_EQ(used.size(), 4u) << log.all();
    EXPECT_EQ(std::vector<std::string>(used.begin(), used.begin() + 3),
              (std::vector<std::string>{"fact_cell3", "fact_sector4", "rg_dtscope9999"}));
    EXPECT_EQ(log.count("Adding to in-use list: rg_dtscope9999\n"), 1) << log.all();
    EXPECT_EQ(log.count("Top Table = rg_dtscope9999\n"), 1) << log.all();

    // The key 3 is shared by Cell and Sector (base entity 3): one restriction, under Cell.
    HierarchySQLTable* scenario = m.usedTables()[3];
    EXPECT_EQ(scenario->alias(), "rg_scenario");
    EXPECT_EQ(scenario->item(), "rg_scenario");
    ASSERT_NE(scenario->getParent(), nullptr);
    EXPECT_EQ(scenario->getParent()->alias(), "fact_cell3");
    EXPECT_NE(scenario->whereClause().index("rg_scenario.task_id = 42"), RW_NPOS) << scenario->whereClause();
    EXPECT_EQ(m.entityForTable("rg_scenario"), "");

    m.trimHierarchy();
    EXPECT_EQ(m.rootTable()->alias(), "rg_dtscope9999");
    EXPECT_EQ(tvtest::messageOf([&] { m.findTable("cfg_cell", "3"); }),
              "UDRHierarchyManager::findTable - table requested not found: cfg_cell3 cfg_cell");
    std::vector<std::string> left = aliases(m.tables());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fact_cell3", "fact_sector4", "rg_dtscope9999", "rg_scenario"}));
    EXPECT_NE(log.all().find("trimmed Hierarchy - "), std::string::npos);
}

TEST_F(Planner, OneFactTableKeepsTheScopeTableItsStatementNames) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    m.addField("3", "cfg_cell", "label", 0, 0, nullptr, STRING);
    m.addTables("7");
    m.trimHierarchy();
    // cfg_cell hangs under fact_cell: the path to the scope root is kept whole.
    EXPECT_EQ(m.rootTable()->alias(), "rg_dtscope9999");
    std::vector<std::string> left = aliases(m.tables());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cfg_cell3", "fact_cell3", "rg_dtscope9999", "rg_scenario"}));
    EXPECT_EQ(log.count("Adding to in-use list: rg_dtscope9999\n"), 1);
    EXPECT_EQ(log.count("Adding to in-use list: fact_cell3\n"), 1) << log.all();
}

TEST_F(Planner, AliasesAreOneExactSetSharedWithTheScenarioTables) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    std::vector<std::string> got;
    for (const char* name : {"cfc", "cfc", "cfc", "c1", "c1", "c1", "c1", "c2", "CFC", "x"})
        got.emplace_back(m.uniqueAlias(name).data());
    EXPECT_EQ(got, (std::vector<std::string>{"cfc", "cfc0", "cfc1", "c1", "c2", "c3", "c4", "c5", "CFC", "x"}));
    for (int i = 0; i < 11; ++i) got.emplace_back(m.uniqueAlias("x").data());
    EXPECT_EQ(std::vector<std::string>(got.begin() + 10, got.end()),
              (std::vector<std::string>{"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x90"}));
    EXPECT_EQ(m.uniqueAlias("x"), "x91");

    // A column named as the scenario table takes the plain name: the restriction takes the next.
    UDRHierarchyManager n(log);
    noteGraph(n);
    n.addField("3", "fact_cell", "rg_scenario", 0, 0, nullptr, INT);
    n.addTables("1");
    EXPECT_EQ(n.usedTables().back()->alias(), "rg_scenario0");
    EXPECT_NE(n.usedTables().back()->whereClause().index("rg_scenario0.task_id = 1"), RW_NPOS);
}

TEST_F(Planner, ColumnsRegisterOutputSortAndTheSmsFlag) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    CriteriaSet sms(1);
    CriteriaTokenParser(&sms).parse("in ('SMS', 'X')", 0);
    m.addField("3", "fact_cell", "a", 2, 1, nullptr, INT);      // hidden, sorted
    m.addField("3", "fact_cell", "cfc", 0, 0, &sms, STRING);    // criteria with SMS
    EXPECT_EQ(m.fields(), "  fact_cell3.cfc");
    EXPECT_EQ(m.sorts(), "  fact_cell3.a DESC");
    EXPECT_TRUE(m.smsCriteria());
    EXPECT_EQ(log.count("Adding field: a - a\n"), 1);
    EXPECT_EQ(aliases(m.usedTables()), std::vector<std::string>{"fact_cell3"});

    // The output columns (not the hidden one) go to a fielder with their qualified SQL.
    struct Fielder : CvQueryFielder {
        void addField(const RWEString& name, const RWEString& type, const RWEString& expression) override {
            got.push_back(std::string(name.data()) + "|" + type.data() + "|" + expression.data());
        }
        std::vector<std::string> got;
    } fielder;
    m.collectInto(fielder);
    EXPECT_EQ(fielder.got, std::vector<std::string>{"cfc|STRING|fact_cell3.cfc"});
    EXPECT_EQ(m.condition("1", "", ""), "");

    UDRHierarchyManager other(log);
    noteGraph(other);
    CriteriaSet plain(1);
    CriteriaTokenParser(&plain).parse("= 'SMS'", 0);
    other.addField("3", "fact_cell", "a", 0, 0, &plain, STRING);  // SMS, but not on CFC
    EXPECT_FALSE(other.smsCriteria());
}

TEST_F(Planner, RefusedGraphsAndColumns) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    EXPECT_EQ(tvtest::messageOf([&] { m.addField("3", "nowhere", "a", 0, 0, nullptr, INT); }),
              "UDRHierarchyManager::findTable - table requested not found: nowhere3 nowhere");
    EXPECT_EQ(tvtest::messageOf([&] { m.findTable("NoSuch"); }), "Named Table doesn't exist: NoSuch");
    EXPECT_EQ(m.findTable("FACT_CELL")->alias(), "fact_cell3");
    EXPECT_EQ(tvtest::messageOf([&] { m.noteRelation("3", "cfg_cell", "4", "fact_sector", "i", "i", 1); }),
              "UDRHierarchyManager::noteRelation internal error cfg_cell3 has two parents.");

    // The same row twice keeps its parent; its join reports the position taken.
    {
        tvtest::CaptureStdout out;
        m.noteRelation("3", "cfg_cell", "3", "fact_cell", "instance_id", "instance_id", 0);
        EXPECT_NE(out.text().find("duplicate join sequence number for table cfg_cell"), std::string::npos)
            << out.text();
    }
    EXPECT_EQ(m.findTable("cfg_cell", "3")->getParent()->alias(), "fact_cell3");

    // A cycle is refused at its second row, and nothing hangs afterwards.
    UDRHierarchyManager c(log);
    c.noteRelation("1", "a", "1", "b", "k", "k", 0);
    EXPECT_NE(tvtest::messageOf([&] { c.noteRelation("1", "b", "1", "a", "k", "k", 0); }), "(no exception)");
    EXPECT_EQ(c.rootTable()->alias(), "b1");
    c.validateHierarchy();

    // Names that would change the statement are refused.
    UDRHierarchyManager bad(log);
    for (auto [table, field] : {std::pair<const char*, const char*>{"t; drop table x", "k"},
                                {"t", "k = 1 or 1"}, {"t x", "k"}, {"", "k"}}) {
        if (*table) {
            EXPECT_NE(tvtest::messageOf([&] { bad.noteRelation("1", table, "1", "p", field, "k", 0); }),
                      "(no exception)")
                << table << " " << field;
        }
    }
    EXPECT_EQ(tvtest::messageOf([&] { bad.noteRelation("1 or 1", "t", "", "", "", "", 0); }),
              "UDRHierarchyManager: invalid entity id: 1 or 1");
    bad.noteRelation("1", "s.t", "", "", "", "", 0);
    EXPECT_EQ(tvtest::messageOf([&] { bad.addField("1", "s.t", "a)--", 0, 0, nullptr, INT); }),
              "UDRHierarchyManager: invalid column name: a)--");
}

TEST_F(Planner, TreesOutsideTheRootAndEmptyReports) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    m.noteRelation("5", "island", "", "", "", "", 0);
    m.noteRelation("5", "shore", "5", "island", "k", "k", 0);
    EXPECT_EQ(tvtest::messageOf([&] { m.validateHierarchy(); }),
              "Internal Error:  cvd_udr_joins corrupt.  Tables not connected to root: island5 shore5");
    EXPECT_EQ(tvtest::messageOf([&] { m.findRoot({}); }),
              "Possible Data dictionary error - couldn't find root table of hierarchy");

    UDRHierarchyManager empty(log);
    empty.noteRelation("3", "lone", "", "", "", "", 0);
    EXPECT_EQ(tvtest::messageOf([&] { empty.addTables("1"); }), "No fields in report");

    // Two used tables in different trees.
    UDRHierarchyManager split(log);
    split.noteRelation("3", "left", "", "", "", "", 0);
    split.noteRelation("3", "right", "", "", "", "", 0);
    split.setTableInUse("left", "3");
    split.setTableInUse("right", "3");
    EXPECT_EQ(tvtest::messageOf([&] { split.connectUsedTables(); }),
              "Internal error: cvd_udr_joins has no common parent for left3, right3");
}

TEST_F(Planner, TheClimbStopsAtAScenarioEntityOrFallsOffTheTop) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    m.noteRelation("3", "cell_tab", "", "", "", "", 0);
    m.noteRelation("5", "bsc_tab", "3", "cell_tab", "k", "k", 0);
    m.addField("5", "bsc_tab", "v", 0, 0, nullptr, INT);
    m.addTables("9");
    EXPECT_EQ(aliases(m.usedTables()), (std::vector<std::string>{"bsc_tab5", "cell_tab3", "rg_scenario"}));
    EXPECT_EQ(m.usedTables()[2]->getParent()->alias(), "cell_tab3");

    UDRHierarchyManager off(log);
    off.noteRelation("6", "ecp_root", "", "", "", "", 0);
    off.noteRelation("6", "ecp_leaf", "6", "ecp_root", "k", "k", 0);
    off.addField("6", "ecp_leaf", "v", 0, 0, nullptr, INT);
    EXPECT_EQ(tvtest::messageOf([&] { off.addTables("9"); }),
              "UDRHierarchyManager::incorporateScenario - internal error - fell off top of hierarchy");
}

TEST_F(Planner, AnUnusedRootWithOneChildIsReplacedAsOftenAsNeeded) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    m.noteRelation("5", "top", "", "", "", "", 0);
    m.noteRelation("5", "mid", "5", "top", "k", "k", 0);
    m.noteRelation("3", "leaf", "5", "mid", "k", "k", 0);
    m.noteRelation("5", "side", "5", "top", "k", "k", 0);
    m.setTableInUse("leaf", "3");
    m.trimHierarchy();
    EXPECT_EQ(m.rootTable()->alias(), "leaf3");
    EXPECT_EQ(m.rootTable()->getParent(), nullptr);
    EXPECT_EQ(aliases(m.tables()), std::vector<std::string>{"leaf3"});

    UDRHierarchyManager fork(log);
    fork.noteRelation("5", "top", "", "", "", "", 0);
    fork.noteRelation("3", "l", "5", "top", "k", "k", 0);
    fork.noteRelation("3", "r", "5", "top", "k", "k", 0);
    fork.setTableInUse("l", "3");
    fork.setTableInUse("r", "3");
    EXPECT_EQ(tvtest::messageOf([&] { fork.trimHierarchy(); }),
              "UDRHierarchyManager::trimHierarchy() - internal error Unused root childCount != 1");
    EXPECT_NE(log.all().find("trimmed hierarchy - "), std::string::npos);
}

// No configure: the manager exists and answers that it has no dictionary.
TEST_F(Planner, AnUnconfiguredDictionaryIsLoggedAndRaised) {
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    m.addField("3", "fact_cell", "a", 0, 0, nullptr, INT);
    EXPECT_EQ(tvtest::messageOf([&] { m.getHandle(); }), "Data Dictionary is not configured.");
    EXPECT_EQ(log.errors, std::vector<std::string>{"Data Dictionary is not configured.\n"});
    EXPECT_EQ(tvtest::messageOf([&] { m.addTables("1"); }), "Data Dictionary is not configured.");
}

}  // namespace
