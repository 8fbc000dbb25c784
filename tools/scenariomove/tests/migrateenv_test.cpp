// MigrateEnv without a data server: the program's options and their checks (the program as
// a child process), the rewriting of expressions with a given cross-reference, the 1.10
// adjustments and the rows of the bulk inserts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "scenariomove/migrateenv.h"
#include "sysutil/args.h"
#include "testing/program.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

tvtest::ProgramRun runTool(std::vector<std::string> args) {
    args.insert(args.begin(), SCENARIOMOVE_PROGRAM);
    return tvtest::runProgram(args);
}

// An environment with these options parsed.
std::unique_ptr<MigrateEnv> parsed(std::vector<std::string> words) {
    words.insert(words.begin(), "scenariomove");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Args args(static_cast<int>(words.size()), argv.data());
    auto env = std::make_unique<MigrateEnv>();
    env->parseArgs(args);
    return env;
}

XrefMap extractMap() {
    XrefMap map(nullptr, 1024);
    map.insert("4711", "BTS1Cell");
    map.insert("4712", "BTS2Cell");
    map.insert("4713", "Cell");
    return map;
}

std::string rewritten(MigrateEnv& env, const std::string& expression, XrefMap& map) {
    CvXMLCharacterData data(nullptr, expression.c_str());
    try {
        env.xrefExpression(data, map);
    } catch (const CvException& e) {
        return std::string("throws: ") + e.why();
    }
    return data.getData().data();
}

const char* const kUsageStart = "\n\nUsage:\n\n  scenariomove\n    -sds port@machine\n";
const char* const kUsageEnd =
    "Note: -idThreshold option is no longer available or needed - \nonly user scenario queries will be extracted.\n";

}  // namespace

TEST(ScenarioMoveOptions, NoArgumentsGiveTheUsageTextThenTheFailureAndStatus255) {
    const tvtest::ProgramRun run = runTool({});
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(contains(run.out, std::string(kUsageStart))) << run.out;
    EXPECT_TRUE(run.out.size() > 100 && run.out.substr(run.out.size() - std::string(kUsageEnd).size()) == kUsageEnd)
        << run.out;
    EXPECT_TRUE(contains(run.out, "-queryRowSize defaults to 4000.\n-dsTimeout defaults to 180 secs.\n"));
    EXPECT_EQ(run.err, "Error: Scenario Migration failed.  No scenario DataServer port specified\n");
}

TEST(ScenarioMoveOptions, ChecksInOrderWithTheirTexts) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
        bool usage;
    } cases[] = {
        {{"-file", "f"}, "No scenario DataServer port specified", true},
        {{"-sds", "1@127.0.0.1", "-file", "f"}, "Unrecognised argument: -sds", true},
        {{"-fxds", "1@127.0.0.1"}, "No intermediate data file specified", true},
        {{"-fxds", "1@127.0.0.1", "-file", "f", "-queryRowSize", "9"}, "Query Row Size less than 10 - that's just silly", true},
        {{"-fxds", "1@127.0.0.1", "-file", "f", "-queryRowSize", "ten"}, "Query Row Size less than 10 - that's just silly", true},
        {{"-fxds", "1@127.0.0.1", "-file", "f", "-dsTimeout", "0"}, "DataServer timeout can't be less than 1 sec.", true},
        {{"-fxds", "1@127.0.0.1", "-file", "f", "-dsTimeout", "x"}, "DataServer timeout can't be less than 1 sec.", true},
        // The last occurrence wins.
        {{"-fxds", "1@127.0.0.1", "-file", "f", "-queryRowSize", "10", "-queryRowSize", "3"},
         "Query Row Size less than 10 - that's just silly", true},
        // Table names are plain identifiers, refused before any connection.
        {{"-fxds", "1@127.0.0.1", "-file", "f", "-queryTableName", "cvq_query qt, pg_authid x --"},
         "Invalid table name: cvq_query qt, pg_authid x --", false},
        {{"-fxds", "1@127.0.0.1", "-file", "f", "-textTableName", "t'x"}, "Invalid table name: t'x", false},
    };
    for (const Case& c : cases) {
        const tvtest::ProgramRun run = runTool(c.args);
        EXPECT_EQ(run.status, 255) << c.error;
        EXPECT_EQ(run.err, "Error: Scenario Migration failed.  " + c.error + "\n");
        EXPECT_EQ(contains(run.out, "Usage:"), c.usage) << c.error;
    }
}

TEST(ScenarioMoveOptions, ValuesDefaultsAndTheLastOccurrence) {
    auto env = parsed({"-fxds", "7@h", "-file", "a", "-file", "b", "-dsTimeout", "1", "-queryRowSize", "10"});
    EXPECT_EQ(std::string(env->getFileName().data()), "b");
    EXPECT_EQ(env->getDsTimeoutMs(), 1000);
    EXPECT_EQ(env->getQueryRowSize(), 10);
    EXPECT_EQ(env->getInsertAction(), 0);
    EXPECT_EQ(std::string(env->getQueryTableName().data()), "cvq_query");
    EXPECT_EQ(std::string(env->getTextTableName().data()), "cvq_query_text");
    EXPECT_EQ(std::string(env->getDbVersion().data()), "undefined");
    auto defaults = parsed({"-fxds", "7@h", "-file", "a"});
    EXPECT_EQ(defaults->getDsTimeoutMs(), 360000);
    EXPECT_EQ(defaults->getQueryRowSize(), 3999);
    EXPECT_EQ(defaults->getIdOffset(), 0);
    EXPECT_EQ(parsed({"-fxds", "7@h", "-file", "a", "-action", "insert"})->getInsertAction(), 1);
    EXPECT_EQ(parsed({"-fxds", "7@h", "-file", "a", "-action", "Insert"})->getInsertAction(), 0);
    // A large time-out is clamped instead of wrapping round.
    EXPECT_EQ(parsed({"-fxds", "7@h", "-file", "a", "-dsTimeout", "3000000"})->getDsTimeoutMs(), 2147483647);
}

TEST(ScenarioMoveOptions, TableNames) {
    for (const char* good : {"cvq_query", "s.cvq_query", "_x$1", "A"}) EXPECT_TRUE(scenariomove::isTableName(good)) << good;
    for (const char* bad : {"", "1x", "a b", "a.b.c", ".a", "a.", "t'x", "a;--", "cvq_query qt, pg_authid x --"})
        EXPECT_FALSE(scenariomove::isTableName(bad)) << bad;
    EXPECT_TRUE(scenariomove::isTableName(RWCString('a', 63)));
    EXPECT_FALSE(scenariomove::isTableName(RWCString('a', 64)));
}

TEST(ScenarioMoveXref, LiteralsInsideInGroupCallsAreTranslatedAndTheRestReprinted) {
    auto env = parsed({"-fxds", "7@h", "-file", "a"});
    XrefMap map = extractMap();
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"inGroup(ParentId, \"4711\", \"4712\")", "inGroup(ParentId, \"BTS1Cell\", \"BTS2Cell\")"},
        {"inGroup(ParentId, \"4713\")", "inGroup(ParentId, \"Cell\")"},
        {"inGroup(ParentId, 4711)", "inGroup(ParentId, 4711)"},
        {"Id > 3", "(Id > 3)"},
        {"Name == \"4711\"", "(Name = \"4711\")"},
        // A literal that holds a backslash prints escaped, so it reads back unchanged.
        {"Name == \"x\\\\y\" AND inGroup(ParentId, \"4711\")", "((Name = \"x\\\\y\") AND inGroup(ParentId, \"BTS1Cell\"))"},
        // Below two nested calls: translated once, from its own text.
        {"inGroup(A, inGroup(B, \"4711\"))", "inGroup(A, inGroup(B, \"BTS1Cell\"))"},
        {"inGroup(ParentId, \"9\")", "throws: Xref failed for id: 9"},
        {"inGroup(ParentId", "throws: Warning: Expression parse: Syntax Error: Unexpected end of expression. : \ninGroup(ParentId\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(rewritten(*env, c.in, map), c.out) << c.in;
    // An empty mapped value counts as missing.
    map.insert("4714", "");
    EXPECT_EQ(rewritten(*env, "inGroup(ParentId, \"4714\")", map), "throws: Xref failed for id: 4714");
}

TEST(ScenarioMoveXref, ActiveFilterAndUnlinkedMember) {
    struct Case {
        const char* in;
        const char* out;
        bool closed;
    } cases[] = {
        {"((Type = 3) AND !inGroup(ParentId, \"9001\"))", "((Type = 3) AND (!inGroup(ParentId, \"9001\") AND Active))", true},
        {"", "Active", true},
        {"  ", "Active", true},
        {" (Id > 3) ", "(Id > 3) AND Active", true},
        // Parentheses inside a quoted literal (with an escaped quote) are text.
        {"!inGroup(ParentId, \"Cell(1)\")", "(!inGroup(ParentId, \"Cell(1)\") AND Active)", true},
        {"!inGroup(ParentId, \"a\\\")\", \"b\")", "(!inGroup(ParentId, \"a\\\")\", \"b\") AND Active)", true},
        {"!inGroup(ParentId, \"x\"", "!inGroup(ParentId, \"x\"", false},
    };
    for (const Case& c : cases) {
        RWCString text(c.in);
        EXPECT_EQ(scenariomove::activeFilter(text), c.closed) << c.in;
        EXPECT_EQ(std::string(text.data()), c.out) << c.in;
    }
    EXPECT_EQ(std::string(scenariomove::activeUnlinked(" 0 ").data()), "!Active");
    EXPECT_EQ(std::string(scenariomove::activeUnlinked("").data()), "!Active");
    EXPECT_EQ(std::string(scenariomove::activeUnlinked("X").data()), "X OR !Active");
    EXPECT_EQ(std::string(scenariomove::activeUnlinked(" X ").data()), "X OR !Active");
}

TEST(ScenarioMoveXref, Version110AdjustsMembersAndClassFilters) {
    auto env = parsed({"-fxds", "7@h", "-file", "a", "-version", "1.10"});
    XrefMap map(nullptr, 1024);
    map.insert("BTS1Cell", "9001");
    const std::unique_ptr<CvXMLElement> scenario(CvXMLio::elementFromString(
        "<Scenario Id='5' Name='n'><QUERY><CLASS Name='CELL'><DATAMEMBER Name='Unlinked'> 0 </DATAMEMBER>"
        "<FILTER>Type = 3 AND !inGroup(ParentId, \"BTS1Cell\")</FILTER></CLASS>"
        "<CLASS Name='BTS'><DATAMEMBER Name='Unlinked'>X</DATAMEMBER></CLASS>"
        "<CLASS Name='MSC'><FILTER>Name == \"!inGroup(ParentId,\"</FILTER></CLASS></QUERY></Scenario>"));
    ASSERT_TRUE(scenario);
    testing::internal::CaptureStderr();
    env->xrefScenario(*scenario, map);
    const std::string err = testing::internal::GetCapturedStderr();
    // The search finds the call's text inside a literal that never closes it.
    EXPECT_EQ(err, "FILTER parse error\n");
    const RWOrdered filters = scenario->getNamedElements("QUERY.CLASS.FILTER");
    ASSERT_EQ(filters.entries(), 3u);
    const auto text = [](const RWOrdered& list, size_t i) {
        return std::string(static_cast<CvXMLElement*>(list.at(i))->getCharacterDataString().data());
    };
    EXPECT_EQ(text(filters, 0), "((Type = 3) AND (!inGroup(ParentId, \"9001\") AND Active))");
    // The class without a filter gets one.
    EXPECT_EQ(text(filters, 1), "Active");
    EXPECT_EQ(text(filters, 2), "(Name = \"!inGroup(ParentId,\")");
    const RWOrdered members = scenario->getNamedElements("QUERY.CLASS.DATAMEMBER");
    ASSERT_EQ(members.entries(), 2u);
    // Unlinked members are expressions too: re-printed, then adjusted.
    EXPECT_EQ(text(members, 0), "!Active");
    EXPECT_EQ(text(members, 1), "X OR !Active");
}

TEST(ScenarioMoveInsert, RowsOfTheQueryAndTextRequests) {
    struct Case {
        int rowSize;
        size_t length;
        size_t markAt;  // where "]]>" begins in the written text; npos for none
        std::vector<size_t> rows;
    } cases[] = {
        {3999, 8000, std::string::npos, {3999, 3999, 2}},
        // The written text's character 3998 begins the CDATA section's closing "]]>".
        {3999, 4011, 3998, {3998, 13}},
        {10, 25, std::string::npos, {10, 10, 5}},
    };
    for (const Case& c : cases) {
        auto env = parsed({"-fxds", "7@h", "-file", "a", "-queryRowSize", std::to_string(c.rowSize)});
        SmartPtr<CvXMLElement> queries = env->generateBaseQueryInsert();
        SmartPtr<CvXMLElement> texts = env->generateBaseTextInsert();
        // A QUERY whose written text has exactly the wanted length: an attribute of 'a's, or
        // character data, which the writer puts in a CDATA section ending in "]]>".
        std::unique_ptr<CvXMLElement> scenario(CvXMLio::elementFromString("<Scenario Id='1005' Name='Cells|North'/>"));
        CvXMLElement* query = scenario->appendElement("QUERY");
        const bool cdata = c.markAt != std::string::npos;
        CvXMLCharacterData* data = cdata ? query->appendCharacterData("a") : nullptr;
        if (!cdata) query->setAttribute("A", "a", 1);
        const size_t frame = CvXMLio::writeToString(query).length() - 1;
        ASSERT_GT(c.length, frame);
        const RWEString fill(std::string(c.length - frame, 'a').c_str());
        if (cdata) {
            data->setData(fill);
        } else {
            query->setAttribute("A", fill, 1);
        }
        const std::string written = CvXMLio::writeToString(query).data();
        ASSERT_EQ(written.size(), c.length) << written.substr(0, 60);
        if (c.markAt != std::string::npos) {
            ASSERT_EQ(written.compare(c.markAt, 3, "]]>"), 0) << written.substr(c.markAt - 5, 20);
        }
        env->addScenarioToInsert(*queries, *texts, *scenario);
        const RWOrdered names = queries->getNamedElements("BULKINSERT.DATA.OBJECT");
        ASSERT_EQ(names.entries(), 1u);
        EXPECT_EQ(std::string(static_cast<CvXMLElement*>(names.at(0))->getCharacterDataString().data()),
                  "1005|Cells\177North");
        const RWOrdered rows = texts->getNamedElements("BULKINSERT.DATA.OBJECT");
        ASSERT_EQ(rows.entries(), c.rows.size()) << c.length;
        std::string joined;
        for (size_t i = 0; i < rows.entries(); ++i) {
            const std::string row = static_cast<CvXMLElement*>(rows.at(i))->getCharacterDataString().data();
            const std::string head = "1005|" + std::to_string(i) + "|";
            ASSERT_EQ(row.rfind(head, 0), 0u) << row.substr(0, 20);
            EXPECT_EQ(row.size() - head.size(), c.rows[i]) << c.length << " row " << i;
            joined += row.substr(head.size());
        }
        EXPECT_EQ(joined, written);
    }
}

TEST(ScenarioMoveInsert, AScenarioWithoutQueryOrWithANonIntegerIdIsRefused) {
    auto env = parsed({"-fxds", "7@h", "-file", "a"});
    SmartPtr<CvXMLElement> queries = env->generateBaseQueryInsert();
    SmartPtr<CvXMLElement> texts = env->generateBaseTextInsert();
    struct Case {
        const char* scenario;
        const char* error;
    } cases[] = {
        {"<Scenario Id='5' Name='n'/>", "No QUERY element"},
        {"<Scenario Id='5x' Name='n'><QUERY/></Scenario>", "Invalid query id"},
        {"<Scenario Name='n'><QUERY/></Scenario>", "Invalid query id"},
        {"<Scenario Id='99999999999' Name='n'><QUERY/></Scenario>", "Invalid query id"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CvXMLElement> scenario(CvXMLio::elementFromString(c.scenario));
        try {
            env->addScenarioToInsert(*queries, *texts, *scenario);
            ADD_FAILURE() << c.scenario;
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()), c.error);
        }
    }
    EXPECT_EQ(queries->getNamedElements("BULKINSERT.DATA.OBJECT").entries(), 0u);
    EXPECT_EQ(texts->getNamedElements("BULKINSERT.DATA.OBJECT").entries(), 0u);
}

TEST(ScenarioMoveInsert, TheBaseRequestsKeepTheirStructure) {
    auto env = parsed({"-fxds", "7@h", "-file", "a", "-textTableName", "s.cvq_text"});
    const std::string text = CvXMLio::writeToString(env->generateBaseTextInsert().get()).data();
    const std::unique_ptr<CvXMLElement> back(CvXMLio::elementFromString(text.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->getAttribute("Type").data()), "DB");
    EXPECT_EQ(std::string(back->getNamedElement("BULKINSERT.SCHEMA.CLASS")->getAttribute("Name").data()), "s.cvq_text");
    const RWOrdered members = back->getNamedElements("BULKINSERT.SCHEMA.CLASS.DATAMEMBER");
    ASSERT_EQ(members.entries(), 3u);
    EXPECT_EQ(std::string(static_cast<CvXMLElement*>(members.at(2))->getAttribute("Name").data()), "query_text");
    EXPECT_TRUE(back->getNamedElement("BULKINSERT.DATA"));
}
