// The gateway from its definition file: start-up with templates and side files, loads
// with events, exports that read back, the definition file's reader and writer, and the
// template syntax check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "gatewaytest.h"
#include "kit/regexp.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/attribute.h"
#include "oldgateway/filterlabel.h"
#include "oldgateway/gatewayparser.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

using Recorded = gwtest::RecordedStatus;

struct Recorder : GateWayEvent {
    std::vector<std::string> seen;
    void gatewayStarted(AppGateWay*) override { seen.emplace_back("started"); }
    void gatewayLoaded(AppGateWay*) override { seen.emplace_back("loaded"); }
    void packageLoaded(AppGateWay*, AttributeFactory* p) override { seen.emplace_back("package " + std::string(p->name().data())); }
    void packagePreClear(AppGateWay*, AttributeFactory* p) override { seen.emplace_back("preclear " + std::string(p->name().data())); }
    void packageCleared(AppGateWay*, AttributeFactory* p) override { seen.emplace_back("cleared " + std::string(p->name().data())); }
    void packageUpdated(AppGateWay*, AttributeFactory* p) override { seen.emplace_back("updated " + std::string(p->name().data())); }
    void labelChanged(AppGateWay*, AttributeFactory*, LabelDefinition* l) override {
        seen.emplace_back("label " + std::string(l ? l->name().data() : "-"));
    }
    void gatewayDeleted(AppGateWay*) override { seen.emplace_back("deleted"); }
};

// Runs the body with the working directory changed, then changes back.
template <class F>
void inDirectory(const std::string& dir, F body) {
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    body();
    std::filesystem::current_path(saved);
}

std::vector<std::string> ids(const AttributeFactory& p) {
    return gwtest::ids(p);
}

class Gateway : public ::testing::Test {
  protected:
    tvtest::ScratchDir dir;
    std::ostringstream errors;
    Recorded recorded;
    Recorder recorder;

    void writeTwoPackages() {
        dir.write("p.tpl", "PACKAGE p {\n  STRING Id\n  INT a\n}\n");
        dir.write("q.tpl", "# q's columns\nPACKAGE q {\n  STRING Id\n  STRING s\n}\n");
        dir.write("repo", "p ASCII p.dat\nq ASCII q.dat\n");
        dir.write("filters", "big p [a > 10]\n");
        dir.write("labels", "Default q [(s) : (Id)]\n");
        dir.write("p.dat", "x\t1\ny\t20\n");
        dir.write("q.dat", "k\tone\n");
        dir.write("g.def", "# the gateway\nTEMPLATE p.tpl TEMPLATE q.tpl\nREPOSITORYFILE repo\n"
                           "FILTERFILE filters\nLABELFILE labels\nCONTAINER old\n");
    }
    // A gateway built from `def`, the recorder registered before its start-up.
    std::unique_ptr<AppGateWay> gateway(const std::string& def) {
        auto g = std::make_unique<AppGateWay>(def.c_str(), errors, 0);
        g->registerGateEvent(&recorder);
        g->registerGateEvent(&recorder);
        g->startup();
        return g;
    }
};

TEST_F(Gateway, StartsFromItsDefinitionFileAndLoadsEveryPackage) {
    writeTwoPackages();
    auto g = gateway(dir.file("g.def"));
    EXPECT_TRUE(Recorded::seen.empty()) << Recorded::seen.front().text;
    ASSERT_EQ(g->attributeFactoryCount(), 2);
    EXPECT_EQ(g->templateFiles(), (std::vector<RWEString>{"p.tpl", "q.tpl"}));
    EXPECT_EQ(g->defDirectory(), RWEString(dir.str().c_str()));
    g->loadAttributeDictionarys();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"started", "package p", "package q", "loaded"}));
    EXPECT_EQ(g->dataLoaded(), 1);

    AttributeFactory* p = g->findByName("p");
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"x", "y"}));
    ASSERT_NE(p->findLabelDefinition("All"), nullptr);
    EXPECT_EQ(p->findLabelDefinition("All")->asString(), RWEString("(Id) : (a)"));
    EXPECT_EQ(p->findById("y")->label(RWEString("All")), RWEString("y : 20"));
    ASSERT_NE(p->findFilterDefinition("big"), nullptr);
    AttributeFactory* q = g->findByName("q");
    EXPECT_EQ(q->findById("k")->label(), RWEString("one : k"));
    EXPECT_EQ(p->findCollection("q"), q);

    // Exported files read back to equal objects.
    g->setAllCreated(1);
    EXPECT_EQ(g->exportAttributeDictionarys(AppGateWay::FORMAT_ASCII), 0);
    AttributeFactory copy(*p);
    ASSERT_EQ(copy.readDataFile((dir.str() + "/p").c_str()), 0);
    copy.endOfDictionaryBuild();
    ASSERT_EQ(ids(copy), ids(*p));
    EXPECT_EQ(copy.findById("y")->attribute("a")->getInt(), 20);

    recorder.seen.clear();
    EXPECT_EQ(g->updateAttributeDictionary(RWEString("p"), 1), 1);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"preclear p", "cleared p", "package p", "updated p"}));
    g.reset();
    EXPECT_EQ(recorder.seen.back(), "deleted");
}

// Definition, template and side files written with CR LF line ends read as with LF ends.
TEST_F(Gateway, FilesWithCrLfLineEndsReadLikeTheirLfForms) {
    writeTwoPackages();
    for (const char* name : {"g.def", "p.tpl", "q.tpl", "repo", "filters", "labels"}) {
        std::string text = tvtest::readText(dir.file(name)), crlf;
        for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        dir.write(name, crlf);
    }
    auto g = gateway(dir.file("g.def"));
    EXPECT_TRUE(Recorded::seen.empty()) << Recorded::seen.front().text;
    ASSERT_EQ(g->attributeFactoryCount(), 2);
    EXPECT_EQ(g->templateFiles(), (std::vector<RWEString>{"p.tpl", "q.tpl"}));
    g->loadAttributeDictionarys();
    AttributeFactory* p = g->findByName("p");
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(p->findById("y")->attribute("a")->getInt(), 20);
    EXPECT_NE(p->findFilterDefinition("big"), nullptr);
    EXPECT_EQ(g->findByName("q")->findById("k")->label(), RWEString("one : k"));
}

// The lines of the text that contain `part`.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
}

TEST_F(Gateway, TimeTraceFollowsItsParametersAndTimesEveryLoad) {
    writeTwoPackages();
    dir.write("sets.cfg",
              "(CONFIGURATIONS (DEFAULT quiet)"
              " (CONFIGURATION quiet (VALUES (Trace (REAL Time 0))))"
              " (CONFIGURATION timed (VALUES (Trace (REAL GatewayTime 1)))))");
    tvtest::CaptureStdout out;
    ConfigurationManager manager;
    ASSERT_EQ(manager.readFile(dir.file("sets.cfg").c_str(), 1), 1);
    gwtest::Switch trace("TRACE", "1");
    auto g = gateway(dir.file("g.def"));
    const char* const load = "AppGateWay::loadAttributeDictionarys()  | ";
    out.take();
    g->loadAttributeDictionarys();
    // The gateway trace alone names each package, without times.
    EXPECT_EQ(linesWith(out.take(), "AppGateWay::"),
              (std::vector<std::string>{std::string(load) + "loading p", std::string(load) + "loading q"}));

    manager.currentConfiguration("timed", 1);
    EXPECT_EQ(linesWith(out.take(), "AppGateWay::"),
              (std::vector<std::string>{"AppGateWay::parameterChanged()          | Trace.GatewayTime"}));
    g->loadAttributeDictionarys();
    const std::vector<std::string> timed = linesWith(out.take(), "AppGateWay::");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"loading p", ""},
        {"p: 2 dictionaries in ", " seconds"},
        {"loading q", ""},
        {"q: 1 dictionaries in ", " seconds"},
        {"Gateway loaded.  Total: 3 dictionaries in ", " seconds"}};
    ASSERT_EQ(timed.size(), expected.size());
    for (size_t i = 0; i < timed.size(); ++i) {
        const std::string& line = timed[i];
        EXPECT_EQ(line.rfind(std::string(load).append(expected[i].first), 0), 0U) << line;
        if (expected[i].second.empty()) continue;
        // Three decimals of seconds, then the end of the text.
        const std::string tail = line.substr(std::string(load).size() + expected[i].first.size());
        EXPECT_EQ(tail.size() - tail.find('.'), 4U + expected[i].second.size()) << line;
        EXPECT_EQ(tail.substr(tail.size() - expected[i].second.size()), expected[i].second) << line;
    }

    // Editing the parameter back to 0 switches the times off again.
    GlobalCurrentConfig->parameter("Trace.GatewayTime", 0, 1)->valueFromString("0", 1);
    EXPECT_EQ(linesWith(out.take(), "AppGateWay::parameterChanged()"),
              (std::vector<std::string>{"AppGateWay::parameterChanged()          | Trace.GatewayTime"}));
    g->loadAttributeDictionarys();
    EXPECT_TRUE(linesWith(out.take(), " dictionaries in ").empty());
    // The environment switch times loads whatever the parameters say.
    gwtest::Switch timeTrace("TIME_TRACE", "1");
    g->loadAttributeDictionarys();
    EXPECT_EQ(linesWith(out.take(), " dictionaries in ").size(), 3U);
}

TEST_F(Gateway, PackagesAreReachedThroughTheListByExpressionAndByRelation) {
    dir.write("m.tpl", "GROUP common {\n  STRING note\n}\nPACKAGE site {\n  STRING Id\n}\n"
                       "PACKAGE cell {\n  STRING Id\n  RELATION owner site\n  RELATIONMANY near site\n}\n");
    dir.write("site", "a\nb\n");
    dir.write("cell", "c1\ta\t{3,b,zz,a}\nc2\tnone\t{0}\n");
    dir.write("m.def", "TEMPLATE m.tpl\n");
    auto g = gateway(dir.file("m.def"));
    std::vector<std::string> names;
    for (const auto& p : g->attributeFactorys()) names.emplace_back(p->name().data());
    EXPECT_EQ(names, (std::vector<std::string>{"common", "site", "cell"}));

    const struct {
        const char* expression;
        std::vector<std::string> found;
    } cases[] = {{"site", {"site"}}, {"[a-z]*", {"site", "cell"}}, {"c.*", {"cell"}},
                 {"sit", {}},        {"common", {}},               {"[", {}}};
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (AttributeFactory* p : g->findMatchingFactories(RWCRegexp(c.expression))) found.emplace_back(p->name().data());
        EXPECT_EQ(found, c.found) << c.expression;
    }

    g->loadAttributeDictionarys();
    AttributeFactory* cell = g->findByName("cell");
    AttributeFactory* site = g->findByName("site");
    ASSERT_EQ(ids(*cell), (std::vector<std::string>{"c1", "c2"})) << errors.str();
    const struct {
        const char* object;
        const char* attribute;
        int result;
        std::vector<std::string> found;
    } relations[] = {{"c1", "owner", 1, {"a"}}, {"c1", "near", 1, {"b", "a"}}, {"c2", "owner", 0, {"b"}},
                     {"c2", "near", 0, {"b"}}};
    for (const auto& r : relations) {
        RWOrdered result;
        result.append(site->findById("b"));  // left alone when nothing is found
        AttributeDef* def = cell->findAttributeDef(r.attribute);
        EXPECT_EQ(g->buildRelations(*def, *cell->findById(r.object)->attribute(r.attribute), result), r.result);
        std::vector<std::string> found;
        for (size_t i = 0; i < result.entries(); ++i)
            found.emplace_back(static_cast<AttributeDictionary*>(result[i])->idValueText().data());
        EXPECT_EQ(found, r.found) << r.object << " " << r.attribute;
    }
}

TEST_F(Gateway, WithoutAFolderExportsGoToTheWorkingDirectory) {
    writeTwoPackages();
    inDirectory(dir.str(), [&] {
        auto g = gateway("g.def");
        EXPECT_EQ(g->defDirectory(), RWEString());
        g->loadAttributeDictionarys();
        EXPECT_EQ(g->findByName("q")->heldObjects(), 1);
        g->setAllCreated(1);
        EXPECT_EQ(g->exportAttributeDictionarys(AppGateWay::FORMAT_ASCII), 0);
    });
    EXPECT_EQ(tvtest::readText(dir.file("q")), "k\tone\n");
    EXPECT_FALSE(std::filesystem::exists("/q"));
}

TEST_F(Gateway, DefinitionFilesWithoutTemplatesOrWithBinaryBytes) {
    dir.write("empty.def", "# nothing\n  # not a comment: ignored words\nDATABASEFILE\n");
    auto g = gateway(dir.file("empty.def"));
    EXPECT_EQ(g->attributeFactoryCount(), 0);
    g->loadAttributeDictionarys();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"started", "loaded"}));
    EXPECT_EQ(g->dataLoaded(), 1);

    dir.write("bin.def", "TEMPLATE a.tpl\n# caf\xe9\n");
    AppGateWay bad(dir.file("bin.def").c_str(), errors, 1);
    EXPECT_EQ(bad.readStatus(), 0);
    EXPECT_EQ(bad.status().text(), RWCString((dir.file("bin.def") + " is a binary file.").c_str()));
    EXPECT_EQ(bad.status().heading(), RWCString("TokenReader::startup()"));
    EXPECT_TRUE(bad.templateFiles().empty());

    AppGateWay missing(dir.file("none.def").c_str(), errors, 0);
    EXPECT_EQ(missing.readStatus(), 0);
    EXPECT_EQ(missing.status().code(), Status::ERROR);

    dir.write("long.def", "TEMPLATE " + std::string(1100, 'x') + "\n");
    AppGateWay longLine(dir.file("long.def").c_str(), errors, 0);
    EXPECT_EQ(longLine.readStatus(), 0);
    EXPECT_NE(std::string(longLine.errorText().data()).find("line 1"), std::string::npos);
}

TEST_F(Gateway, DefinitionFileIsFoundInTheWorkingThenTheGlobalDirectory) {
    tvtest::ScratchDir global;
    global.write("x.def", "TEMPLATE a\n");
    tvtest::EnvVar var("TQS_GATEWAY_DEFINITON_FILE", global.str());
    EXPECT_EQ(AppGateWay::getDefinitionFile("x.def"), RWEString((global.str() + "/x.def").c_str()));
    dir.write("x.def", "TEMPLATE b\n");
    inDirectory(dir.str(), [] { EXPECT_EQ(AppGateWay::getDefinitionFile("x.def"), RWEString("x.def")); });
    EXPECT_EQ(AppGateWay::getDefinitionFile("nowhere.def"), RWEString("nowhere.def"));
    EXPECT_EQ(AppGateWay::getDirectory("/file"), RWEString());
    EXPECT_EQ(AppGateWay::getDirectory("a/b/c"), RWEString("a/b"));
}

TEST_F(Gateway, WritesDefinitionsThatReadBackToTheSamePackages) {
    dir.write("g.tpl", "GROUP g {\n  INT a\n  INT b\n}\nPACKAGE p {\n  STRING Id\n  GROUP g\n  FLOAT c\n}\n"
                       "PACKAGE r {\n  STRING Id\n}\n");
    dir.write("g.def", "TEMPLATE g.tpl\n");
    auto g = gateway(dir.file("g.def"));
    ASSERT_EQ(g->attributeFactoryCount(), 3);
    const std::string out = dir.file("out/sub");
    std::filesystem::create_directory(dir.file("out"));
    ASSERT_EQ(g->writeDefinitions("g.def", out.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    const std::string def = tvtest::readText(out + "/g.def");
    EXPECT_EQ(def.rfind("#######################################\n#", 0), 0u);
    EXPECT_NE(def.find("\nTEMPLATE  g.tpl\nTEMPLATE  p.tpl\nTEMPLATE  r.tpl\n"), std::string::npos) << def;
    const std::string ptpl = tvtest::readText(out + "/p.tpl");
    EXPECT_EQ(ptpl.find("GROUP g"), 0u) << ptpl;
    EXPECT_NE(ptpl.find("PACKAGE p\n{\n  STRING\tId\n  GROUP\tg\n  FLOAT\tc\n}\n"), std::string::npos) << ptpl;

    tvtest::EnvVar off("CHECK_TEMPLATE_SYNTAX_OFF", std::nullopt);
    AppGateWay back((out + "/g.def").c_str(), errors, 1);
    EXPECT_EQ(back.status().code(), Status::OK) << back.status().text();
    ASSERT_EQ(back.attributeFactoryCount(), 3);
    for (const char* name : {"p", "r"}) {
        AttributeFactory* a = g->findByName(name);
        AttributeFactory* b = back.findByName(name);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(a->entries(), b->entries());
        for (size_t i = 0; i < a->entries(); ++i) EXPECT_EQ((*a)[i]->attributeDefAsString(), (*b)[i]->attributeDefAsString());
    }

    // Package names that are no single file name are refused.
    g->findByName("r")->packageDef().name("../r");
    EXPECT_EQ(g->writeDefinitions("h.def", out.c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(out + "/../r.tpl"));
}

class SyntaxCheck : public Gateway {
  protected:
    AppGateWay g{"", errors, 0};
    int check(const std::string& text, const char* name = "t.tpl") {
        return g.checkTemplateSyntax(RWEString(dir.write(name, text).c_str()));
    }
};

TEST_F(SyntaxCheck, AcceptsTheTemplateGrammarAndRejectsWithTheLastToken) {
    EXPECT_EQ(check("PACKAGE p {\nINT a = 5 NOREAD\n}\n"), 1);
    EXPECT_EQ(check("PACKAGE p {\nINT a = 5 NOREAD\n}"), 1);  // the last line end is added
    EXPECT_EQ(check("PACKAGE p {\nSTRING Id\nRELATION o Site REVERSE sites LABEL S\n}\n"), 1);
    EXPECT_EQ(check("GROUP g TRANSIENT\n{\nSTRING s-x:y = \"a b\" NOWRITE ALIAS t.s REGEXP \"[a-z]\" ENUM a b\n}\n"
                    "PACKAGE p {\nGROUP g\nVIRTUAL v = o.name\n}\nCONDITION \"x > 1\"\n"),
              1);
    EXPECT_TRUE(Recorded::seen.empty());

    const std::string path = dir.file("t.tpl");
    EXPECT_EQ(check("PACKAGE p {\nINT a NOREAD = 5\n}\n"), 0);
    const std::string text = Recorded::seen.back().text;
    const std::string head = "Syntax check failed for template file, '" + path +
                             "'.\n       The last token parsed was '='.\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("token >>>NOREAD<<<\ntoken >>>=<<<\n"), std::string::npos) << text;
    EXPECT_EQ(Recorded::seen.back().place, "AppGateWay::checkTemplateSyntax");
    EXPECT_EQ(g.syntaxCheckFailFileName(), RWEString(path.c_str()));

    for (const char* bad : {"", "# only a comment\n", "AGGREGATE a {\nINT x\n}\n",
                            "PACKAGE p {\nSTRING s REGEXP [a-z]\n}\n"})
        EXPECT_EQ(check(bad), 0) << bad;
}

// The grammar takes a pattern that starts with "[" or "^" only quoted: the refusal says so.
TEST_F(SyntaxCheck, AnUnquotedPatternIsRefusedWithTheAdviceToQuoteIt) {
    for (const char* pattern : {"[A-Z][A-Z]", "^AB", "'[A-Z]'"}) {
        SCOPED_TRACE(pattern);
        Recorded::seen.clear();
        const std::string text = std::string("PACKAGE p {\nSTRING Id\nSTRING s REGEXP ") + pattern + "\n}\n";
        const bool quoted = pattern[0] == '\'';
        EXPECT_EQ(check(text), quoted ? 1 : 0);
        if (quoted) continue;
        ASSERT_FALSE(Recorded::seen.empty());
        EXPECT_NE(Recorded::seen.back().text.find("quote the pattern"), std::string::npos)
            << Recorded::seen.back().text;
    }
    EXPECT_EQ(check("PACKAGE p {\nSTRING Id\nSTRING s = [x]\n}\n"), 0);
    ASSERT_FALSE(Recorded::seen.empty());
    EXPECT_EQ(Recorded::seen.back().text.find("quote the pattern"), std::string::npos);
}

TEST_F(SyntaxCheck, IncludesAreCheckedFirstAndCyclesEnd) {
    g.defDirectory(dir.str().c_str());
    dir.write("inc.tpl", "GROUP g {\nINT a\n}\n");
    EXPECT_EQ(check("  #include \"inc.tpl\"\nPACKAGE p {\nGROUP g\n}\n"), 1);
    dir.write("bad.tpl", "GROUP g {\n}\n");
    EXPECT_EQ(check("  #include bad.tpl\nPACKAGE p {\nINT a\n}\n"), 0);
    EXPECT_EQ(g.syntaxCheckFailFileName(), RWEString(dir.file("bad.tpl").c_str()));
    EXPECT_EQ(check("  #include self.tpl\nPACKAGE p {\nINT a\n}\n", "self.tpl"), 0);
    EXPECT_EQ(Recorded::seen.back().text, "Unable to open included file 'self.tpl'.");
}

TEST_F(SyntaxCheck, TracyWritesEveryToken) {
    tvtest::EnvVar tracy("TRACY", "1");
    tvtest::CaptureStdout out;
    EXPECT_EQ(check("PACKAGE p {\nINT a\n}\n"), 1);
    EXPECT_NE(out.text().find("TRACE:token >>>PACKAGE<<<\nTRACE:token >>>p<<<\n"), std::string::npos) << out.text();
}

TEST_F(SyntaxCheck, AGatewayRefusesTemplatesThatFailUnlessTheCheckIsOff) {
    dir.write("a.tpl", "AGGREGATE a {\n  INT x\n}\nPACKAGE p {\n  STRING Id\n}\n");
    dir.write("a.def", "TEMPLATE a.tpl\n");
    {
        AppGateWay refused(dir.file("a.def").c_str(), errors, 1);
        EXPECT_EQ(refused.attributeFactoryCount(), 0);
    }
    tvtest::EnvVar off("CHECK_TEMPLATE_SYNTAX_OFF", "");
    AppGateWay accepted(dir.file("a.def").c_str(), errors, 1);
    EXPECT_EQ(accepted.attributeFactoryCount(), 2);
}

TEST(GatewayParserTest, TheErrorHookRecordsTheGrammarsMessage) {
    const struct {
        const char* text;
        int result;
        const char* message;
    } cases[] = {{"PACKAGE p {\nINT a = 1 NOREAD\n}\n", 0, ""},
                 {"PACKAGE p {\nINT a NOREAD = 1\n}\n", 1, "syntax error"},
                 {"", 1, "syntax error"},
                 {"GROUP g {\nSTRING s\n}\n", 0, ""}};
    // A stray report outside any parse touches none of them.
    GWerror("stray");
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        GatewayParser parser(in);
        EXPECT_EQ(parser.parse("+-_", "+-/\\_:()<>", 1), c.result) << c.text;
        EXPECT_EQ(parser.errorMessage(), c.message) << c.text;
    }
}

TEST(GatewayParserTest, WithoutAStreamTheParseIsRejected) {
    std::istringstream empty("");
    GatewayParser parser(empty);
    parser.tidy();
    tvtest::CaptureStderr err;
    EXPECT_EQ(parser.parse(), 1);
    EXPECT_EQ(err.text(), "Internal Error: GatewayParser::parse\n                Input Stream is not initialised.\n");
}

}  // namespace
