#include "keylex/lexer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keylex/keytables.h"
#include "lextables.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::entry;
using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

std::string describe(const Token& t) {
    return std::to_string(t.id) + ":" + (t.text() ? t.text() : "") + "@" + std::to_string(t.from);
}

// A grammar that accepts anything: it reads every token through the scanner entry and
// keeps what the current token shows. It also notes the files of the working directory
// while it runs.
class Collector : public Parser {
  public:
    using Parser::Parser;
    int yyparse() override {
        for (const auto& e : std::filesystem::directory_iterator("."))
            filesDuringParse.push_back(e.path().filename().string());
        int id;
        while ((id = pblex_yylex()) != 0)
            seen += (seen.empty() ? "" : " ") + describe(*token.inner());
        return result;
    }
    std::string seen;
    std::vector<std::string> filesDuringParse;
    int result = 1;
};

// Counts its builds; may give up before the end of its input.
class CountingFactory : public Token_factory {
  public:
    CountingFactory(std::istream& in, Tables& t, bool refuse)
        : Token_factory(in, t.kc, t.kw, 0, 1), refuse_(refuse) {}
    Token* build() override {
        ++builds;
        return refuse_ ? nullptr : Token_factory::build();
    }
    int builds = 0;

  private:
    bool refuse_;
};

std::string nextText() {
    return Lex::gettoken() ? token.text() : "<end>";
}

}  // namespace

TEST(Lex, InnerLexSuspendsTheOuterFactory) {
    Tables tables;
    std::istringstream outerText("a b c");
    std::istringstream innerText("x");
    const Lex outer(new Token_factory(outerText, tables.kc, tables.kw, 0, 1));
    Token_factory* outerFactory = Lex::current();
    EXPECT_EQ(nextText(), "a");
    {
        const Lex inner(new Token_factory(innerText, tables.kc, tables.kw, 0, 1));
        EXPECT_NE(Lex::current(), outerFactory);
        EXPECT_EQ(nextText(), "x");
        EXPECT_EQ(nextText(), "<end>");
    }
    EXPECT_EQ(Lex::current(), outerFactory);
    EXPECT_EQ(nextText(), "b");
    EXPECT_EQ(nextText(), "c");
}

TEST(Lex, EndOfInputAndRefinedFactories) {
    EXPECT_EQ(Lex::gettoken(), 0);  // no factory

    Tables tables;
    std::istringstream text("one");
    auto* counting = new CountingFactory(text, tables, false);
    {
        const Lex lex(counting);
        EXPECT_EQ(Lex::gettoken(), 5);
        EXPECT_EQ(Lex::gettoken(), 0);
        const int builds = counting->builds;
        EXPECT_EQ(Lex::gettoken(), 0);
        EXPECT_EQ(Lex::gettoken(), 0);
        EXPECT_EQ(counting->builds, builds);  // not asked again after the end
        EXPECT_STREQ(token.text(), "one");    // the token keeps its last one
    }
    // A factory that gives no token before its end: the current token's own id.
    std::istringstream more("more");
    const Lex lex(new CountingFactory(more, tables, true));
    EXPECT_EQ(Lex::gettoken(), 1);
}

TEST(Lex, ScannerTraceLines) {
    Tables tables;
    std::istringstream text("SELECT (a");
    tvtest::CaptureStdout out;
    setenv("TRACEFLAG", "on", 1);
    Lex::TRACEFLAG = -1;
    {
        const Lex lex(new Token_factory(text, tables.kc, tables.kw, 0, 1));
        while (pblex_yylex() != 0) {
        }
        pblex_yylex();
    }
    unsetenv("TRACEFLAG");
    Lex::TRACEFLAG = -1;
    Token_stream::TRACEFLAG = 0;

    std::istringstream lines(out.text());
    std::string line, scanner;
    int charLines = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("char = >>>", 0) == 0)
            ++charLines;
        else
            scanner += line + "\n";
    }
    EXPECT_EQ(charLines, 10);  // nine characters and the end
    EXPECT_EQ(scanner,
              "TRACE: pblex_yylex token value=260\n"
              "TRACE: pblex_yylex token value=40\n"
              "TRACE: pblex_yylex token value=5\n"
              "TRACE: _ts.eof()\n"
              "TRACE: pblex_yylex token value=0\n"
              "TRACE: _ts.eof()\n"
              "TRACE: pblex_yylex token value=0\n");
}

class ParserTest : public ::testing::Test {
  protected:
    void TearDown() override { unsetenv("TQS_PARSER_DIR"); }
    ScratchDir dir{ScratchDir::Enter};
    tvtest::CaptureStdout out;
    Tables tables;
};

TEST_F(ParserTest, FullParseOfATextWithTablesFromTheParserDirectory) {
    writeText(dir.file("keychar.txt"), "( 40\n) 41\n, 44\n");
    writeText(dir.file("keyword.txt"), "! words\nSELECT 260\nFROM 261\n");
    setenv("TQS_PARSER_DIR", dir.path().c_str(), 1);
    Keychars::filename("keychar.txt", nullptr);
    Keywords::filename("keyword.txt", nullptr);

    Collector p("SELECT a.b, _c\n  FROM (t_1)\n", nullptr, nullptr, 1);
    EXPECT_EQ(p.fullParse("_", "._", 1), 1);
    EXPECT_EQ(p.seen,
              "260:SELECT@1 5:a.b@8 44:,@0 5:_c@13 3:@0 261:FROM@3 40:(@0 5:t_1@9 41:)@0 3:@0");
    // The text went through a new file of the working directory, removed afterwards.
    ASSERT_EQ(p.filesDuringParse.size(), 3u);
    bool tempSeen = false;
    for (const auto& f : p.filesDuringParse) tempSeen |= f.rfind("parse", 0) == 0;
    EXPECT_TRUE(tempSeen);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 2);
    EXPECT_TRUE(p.tempFileName().isNull());
    EXPECT_EQ(p.keychars(), nullptr);  // the owned tables went with tidy()
    EXPECT_EQ(out.text(), "");
}

TEST_F(ParserTest, PhasesStopAtTheFirstFailure) {
    Collector rejecting("SELECT", &tables.kc, &tables.kw, 0);
    rejecting.result = 0;
    EXPECT_EQ(rejecting.fullParse(nullptr, nullptr, 0), 0);
    EXPECT_EQ(rejecting.seen, "260:SELECT@1");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 0);
    EXPECT_EQ(rejecting.keychars(), &tables.kc);  // borrowed tables stay

    // A parser made from a stream gets 0 from preParse and is not parsed by fullParse.
    std::istringstream in("SELECT");
    Collector fromStream(in, &tables.kc, &tables.kw, 0);
    EXPECT_EQ(fromStream.fullParse(nullptr, nullptr, 0), 0);
    EXPECT_EQ(fromStream.seen, "");
    EXPECT_EQ(fromStream.parse(nullptr, nullptr, 0), 1);
    EXPECT_EQ(fromStream.seen, "260:SELECT@1");
}

TEST_F(ParserTest, StreamsAndTheOneRun) {
    Collector none(&tables.kc, &tables.kw, 0);
    EXPECT_EQ(none.parse(nullptr, nullptr, 0), 0);
    EXPECT_EQ(out.text(), "Error: (Parse) Input Stream is not initialised\n");

    std::istringstream first("a");
    std::istringstream second("b");
    none.setStream(first);
    none.setStream(second);
    EXPECT_EQ(none.stream(), &first);

    // Owned tables are gone after tidy(): a second parse is refused, not a crash.
    out.take();
    Collector owning(first, nullptr, nullptr, 0);
    owning.tidy();
    EXPECT_EQ(owning.parse(nullptr, nullptr, 0), 0);
    EXPECT_EQ(out.text(), "Error: (Parse) Keyword tables are not initialised\n");
}

// Each thread scans with its own current factory and token: parses on different threads
// never see each other's tokens.
TEST(LexThreads, ParsesOnSeveralThreadsStayApart) {
    Tables tables;
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            const std::string word = "w" + std::to_string(i);
            std::string text;
            for (int n = 0; n < 50; ++n) text += "(" + word + ") ";
            std::string expected;
            for (int n = 0; n < 50; ++n) {
                if (!expected.empty()) expected += ' ';
                expected += "40:(@0 5:" + word + "@" + std::to_string(5 * n + 2) + " 41:)@0";
            }
            for (int round = 0; round < 20; ++round) {
                std::istringstream in(text);
                Collector p(in, &tables.kc, &tables.kw, 0);
                p.parse(nullptr, nullptr, 0);
                if (p.seen != expected) {
                    results[i] = p.seen;
                    return;
                }
            }
            results[i] = "ok";
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "ok");
}
