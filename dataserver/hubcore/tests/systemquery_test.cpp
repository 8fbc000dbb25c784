// SYSTEM queries over a real data server on loopback, asked by the independent Python
// client, running real commands under /usr/bin/ksh: only stored commands run, parameter
// values stay single shell words, the time-out bounds silence and a request's time-out
// below 1 takes the configured one.
#include "hubcore/systemquery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlio.h"
#include "paramsets/configuration.h"
#include "served.h"
#include "statusinfo/queryinformers.h"
#include "sysutil/formfile.h"
#include "templstore/querystore.h"
#include "testing/scratch.h"

namespace {

using Clock = std::chrono::steady_clock;

void store(const std::string& xml) {
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(RWEString(xml), nullptr));
    ASSERT_TRUE(e) << xml;
    QueryStore& s = QueryStore::getInstance();
    if (!s.storedTemplateExists(e->getAttribute("Id"))) {
        ASSERT_EQ(s.setPredefinedQuery(*e), 1) << xml;
    }
}

struct SystemServed : hubtest::ServedHub {
    explicit SystemServed(const std::string& values = "")
        : ServedHub(values, [](QueryControllerManager& m) { addSystemController(m); }) {}
};

std::string ask1(SystemServed& s, const std::string& request) {
    auto a = s.ask({request});
    return a.empty() ? std::string() : a[0];
}

bool isError(const std::string& answer) {
    return answer.find("Status=\"Error\"") != std::string::npos;
}

}  // namespace

TEST(SystemQuery, StandardOutputOfEveryCommandInTurnAndNeverStandardError) {
    store(R"(<QUERY Type="SYSTEM" Id="sys.echo">echo one<COMMAND>echo two 1&gt;&amp;2; echo three; exit 1</COMMAND><COMMAND></COMMAND><COMMAND><STRING>cat</STRING><STDIN>four</STDIN></COMMAND></QUERY>)");
    SystemServed s;
    const std::string answer = ask1(s, R"(<QUERY Type="SYSTEM" Id="sys.echo"/>)");
    EXPECT_NE(answer.find("<RESPONSE Completed="), std::string::npos) << answer;
    EXPECT_NE(answer.find("<![CDATA[one\n]]>\n<![CDATA[three\n]]>\n<![CDATA[four]]>\n"),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("two"), std::string::npos) << answer;
    EXPECT_FALSE(isError(answer)) << answer;
    // Nothing to run: an empty result, no failure.
    const std::string empty = ask1(s, R"(<QUERY Type="SYSTEM"/>)");
    EXPECT_FALSE(isError(empty)) << empty;
    EXPECT_EQ(empty.find("CDATA"), std::string::npos) << empty;
}

TEST(SystemQuery, ParameterValuesStayOneShellWord) {
    tvtest::ScratchDir scratch;
    const std::string pwned = scratch.file("pwned");
    store(R"(<QUERY Type="SYSTEM" Id="sys.printf"><STRING><![CDATA[printf '%s|' ]]></STRING><PARAMETER>File</PARAMETER></QUERY>)");
    SystemServed s;
    const std::string values[] = {
        "x; touch " + pwned,
        "$(touch " + pwned + ")",
        "a'b; touch " + pwned + "; echo 'c",
        "x | touch " + pwned,
        "x\" && touch " + pwned + " \"",
    };
    for (const std::string& value : values) {
        std::string quoted;
        for (char c : value) {
            if (c == '"') quoted += "&quot;";
            else if (c == '&') quoted += "&amp;";
            else if (c == '<') quoted += "&lt;";
            else quoted += c;
        }
        const std::string answer = ask1(
            s, R"(<QUERY Type="SYSTEM" Id="sys.printf"><SET_VALUE Name="File" Value=")" + quoted + R"("/></QUERY>)");
        EXPECT_NE(answer.find("<![CDATA[" + value + "|]]>"), std::string::npos) << value << "\n" << answer;
        EXPECT_FALSE(std::filesystem::exists(pwned)) << value;
    }
    const std::string backtick = ask1(
        s, R"(<QUERY Type="SYSTEM" Id="sys.printf"><SET_VALUE Name="File" Value="`touch )" + pwned + R"(`"/></QUERY>)");
    EXPECT_TRUE(isError(backtick)) << backtick;
    EXPECT_NE(backtick.find("Illegal backtick &lt;`&gt; character in parameter value"), std::string::npos)
        << backtick;
    EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST(SystemQuery, CommandTextOfTheRequestIsRefusedAndNothingRuns) {
    tvtest::ScratchDir scratch;
    const std::string made = scratch.file("made");
    store(R"(<QUERY Type="SYSTEM" Id="sys.one">echo one</QUERY>)");
    SystemServed s;
    const std::string requests[] = {
        R"(<QUERY Type="SYSTEM"><STRING>id</STRING></QUERY>)",
        "<QUERY Type=\"SYSTEM\">touch " + made + "</QUERY>",
        "<QUERY Type=\"SYSTEM\"><COMMAND>touch " + made + "</COMMAND></QUERY>",
        "<QUERY Type=\"SYSTEM\"><STDIN>x</STDIN></QUERY>",
    };
    for (const std::string& request : requests) {
        const std::string answer = ask1(s, request);
        EXPECT_TRUE(isError(answer)) << request << "\n" << answer;
        EXPECT_NE(answer.find("SYSTEM commands must be defined in the server&apos;s configuration"),
                  std::string::npos)
            << answer;
        EXPECT_FALSE(std::filesystem::exists(made)) << request;
    }
    // A request naming a stored query is that query: the intake prepares it from the store,
    // so command text of the client's beside the id never runs; an unknown id is refused.
    const std::string named =
        ask1(s, "<QUERY Type=\"SYSTEM\" Id=\"sys.one\"><COMMAND>touch " + made + "</COMMAND></QUERY>");
    EXPECT_NE(named.find("<![CDATA[one\n]]>"), std::string::npos) << named;
    const std::string unknown = ask1(s, "<QUERY Type=\"SYSTEM\" Id=\"sys.none\">touch " + made + "</QUERY>");
    EXPECT_TRUE(isError(unknown)) << unknown;
    EXPECT_FALSE(std::filesystem::exists(made));
    // The stored query's own text, as a caller that resolved it sends it, is that query.
    const std::string resolved = ask1(s, R"(<QUERY Type="SYSTEM" Id="sys.one">echo one</QUERY>)");
    EXPECT_NE(resolved.find("<![CDATA[one\n]]>"), std::string::npos) << resolved;
}

TEST(SystemQuery, TheTimeOutBoundsSilenceAndValuesBelowOneTakeTheConfiguredOne) {
    store(R"(<QUERY Type="SYSTEM" Id="sys.sleep5">sleep 5</QUERY>)");
    store(R"(<QUERY Type="SYSTEM" Id="sys.sleep2">sleep 2; echo slept</QUERY>)");
    store(R"(<QUERY Type="SYSTEM" Id="sys.talk">echo a; sleep 0.6; echo b; sleep 0.6; echo c</QUERY>)");
    SystemServed s;
    const auto start = Clock::now();
    const std::string timedOut = ask1(
        s, R"(<QUERY Type="SYSTEM" Id="sys.sleep5"><SET_VALUE Name="SYSTEM.QueryTimeout" Value="1"/></QUERY>)");
    const auto took = Clock::now() - start;
    EXPECT_TRUE(isError(timedOut)) << timedOut;
    EXPECT_NE(timedOut.find("Query Timed out (no response for 1 seconds)"), std::string::npos) << timedOut;
    EXPECT_LT(took, std::chrono::milliseconds(4500));  // stopped, not waited for
    for (const char* value : {"0", "-1"}) {
        const std::string answer = ask1(
            s, std::string(R"(<QUERY Type="SYSTEM" Id="sys.sleep2"><SET_VALUE Name="SYSTEM.QueryTimeout" Value=")") +
                   value + R"("/></QUERY>)");
        EXPECT_NE(answer.find("<![CDATA[slept\n]]>"), std::string::npos) << value << "\n" << answer;
    }
    // Output keeps the command alive beyond the time-out in total.
    const std::string talking = ask1(
        s, R"(<QUERY Type="SYSTEM" Id="sys.talk"><SET_VALUE Name="SYSTEM.QueryTimeout" Value="1"/></QUERY>)");
    EXPECT_FALSE(isError(talking)) << talking;
    EXPECT_NE(talking.find("a\nb\nc\n"), std::string::npos) << talking;
}

TEST(SystemQuery, TheConfiguredTimeOutIsEnsuredAndKept) {
    {
        hubtest::CurrentParameters p("");
        SystemQueryController c;
        c.initializeConfig();
        EXPECT_EQ(GlobalCurrentConfig->parameterValueAsString("SYSTEM.QueryTimeout"), "180");
        SystemQuery q;
        q.setValues();
        EXPECT_EQ(q.timeout(), 180);
    }
    hubtest::CurrentParameters p("(SYSTEM (STRING QueryTimeout 7))");
    SystemQueryController c;
    c.initializeConfig();
    SystemQuery q;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(
        R"(<QUERY Type="SYSTEM"><SET_VALUE Name="SYSTEM.QueryTimeout" Value="0"/></QUERY>)", nullptr));
    q.readEntry(*e);
    EXPECT_EQ(q.timeout(), 7);
    std::unique_ptr<DataQuery> copy(q.copy());
    EXPECT_EQ(static_cast<SystemQuery*>(copy.get())->timeout(), 7);
}

TEST(SystemQuery, TheInformerIsMadeOnceForEveryThread) {
    hubtest::CurrentParameters p("(SYSTEM (STRING QueryTimeout 30))");
    SystemQueryController c;
    std::vector<std::thread> threads;
    std::vector<ConfigInformer*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = c.getInformer(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<ConfigInformer*>(seen.begin(), seen.end()).size(), 1u);
    auto* informer = dynamic_cast<SystemQueryInformer*>(seen[0]);
    ASSERT_NE(informer, nullptr);
    EXPECT_EQ(informer->getQueryData("ExecutionTimeout"), "30");
}

TEST(SystemQuery, TheSyntaxRuleAcceptsStoredQueriesUnderQueries) {
    SystemQueryController c;
    FormFileEntry syntax;
    syntax.readFromString("(DATASERVER (QUERIES))");
    c.contributeSyntax(syntax);
    FormFileEntry* rule = syntax.namedentry("QUERIES.SYSTEM", 0);
    ASSERT_NE(rule, nullptr) << syntax.writeToString("  ");
    struct Case {
        const char* entry;
        bool good;
    } cases[] = {
        {"(SYSTEM name (STRING \"echo one\") (COMMAND (STRING x) (STDIN (STRING y))))", true},
        {"(SYSTEM name (PARAMETER File (FORMAT \"%s\")) (SET_VALUE a b))", true},
        {"(SYSTEM)", false},
        {"(SYSTEM a b)", false},
        {"(SYSTEM name (PARAMETER))", false},
    };
    for (const Case& c2 : cases) {
        FormFileEntry entry;
        ASSERT_TRUE(entry.readFromString(c2.entry)) << c2.entry;
        RWEString errors;
        FormFileEntry* offending = nullptr;
        EXPECT_EQ(entry.checkSyntax(*rule, errors, &offending) != 0, c2.good) << c2.entry << "\n" << errors;
    }
}

TEST(SystemQuery, TheParenthesisedFormNamesAStoredQuery) {
    SystemQueryController c;
    FormFileEntry entry;
    ASSERT_TRUE(entry.readFromString("(SYSTEM sys.printf (SET_VALUE File x y) (ID q1))"));
    std::unique_ptr<CvXMLElement> e(c.translateQuery(entry, 1));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getAttribute("Type"), "SYSTEM");
    EXPECT_EQ(e->getAttribute("Id"), "sys.printf");
    EXPECT_EQ(e->getAttribute("Format"), "FFE");
    CvXMLElement* set = e->getNamedElement("SET_VALUE");
    ASSERT_NE(set, nullptr) << CvXMLio::writeToString(e.get());
    EXPECT_EQ(set->getAttribute("Name"), "File");
    EXPECT_NE(e->getNamedElement("QueryId"), nullptr) << CvXMLio::writeToString(e.get());
}
