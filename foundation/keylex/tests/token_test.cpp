#include "keylex/token.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "keylex/keytables.h"
#include "lextables.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

namespace {

std::string describe(const Token& t) {
    return std::to_string(t.id) + ":" + (t.text() ? t.text() : "") + "@" + std::to_string(t.from) +
           "-" + std::to_string(t.to);
}

// Every token of the factory, described, blank-separated.
std::string tokens(Token_factory& f) {
    std::string out;
    while (std::unique_ptr<Token> t{f.build()}) {
        if (!out.empty()) out += ' ';
        out += describe(*t);
    }
    return out;
}

std::string tokens(const std::string& text, int newlines, const char* first = nullptr,
                   const char* cont = nullptr) {
    Tables tables;
    std::istringstream in(text);
    Token_factory f(in, tables.kc, tables.kw, newlines, 1);
    f.addFirstchars(first);
    f.addContchars(cont);
    return tokens(f);
}

// Serves its text, then fails as a broken device would, without an end of file.
class FailingBuf : public std::streambuf {
  public:
    explicit FailingBuf(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

  protected:
    int_type underflow() override { throw std::runtime_error("device failure"); }

  private:
    std::string text_;
};

}  // namespace

TEST(TokenFactory, CutsInputIntoTokensWithColumns) {
    const struct {
        const char* text;
        int newlines;
        const char* first;
        const char* cont;
        const char* expected;
    } cases[] = {
        {"(SELECT a1, b2)x\n", 1, nullptr, nullptr,
         "40:(@0-0 260:SELECT@2-8 5:a1@9-11 5:b2@13-15 41:)@0-0 5:x@16-17 3:@0-0"},
        {"abc-def ghi", 0, nullptr, nullptr, "5:abc@1-4 5:ghi@9-12"},
        {"abc-def ghi", 0, nullptr, "-", "5:abc-def@1-8 5:ghi@9-12"},
        {"a1,b2", 0, nullptr, nullptr, "5:a1@1-3"},
        {"$x", 0, "$", nullptr, "5:$x@1-3"},
        {"$x", 0, nullptr, nullptr, ""},
        {"x\n  abc\n", 1, nullptr, nullptr, "5:x@1-2 3:@0-0 5:abc@3-6 3:@0-0"},
        {"one\ntwo", 0, nullptr, nullptr, "5:one@1-4 5:two@1-4"},
        {"select SELECT\t(SELECT)", 0, nullptr, nullptr,
         "5:select@1-7 260:SELECT@8-14 40:(@0-0 260:SELECT@16-22 41:)@0-0"},
        {"", 1, nullptr, nullptr, ""},
        {"\xe9t\xe9 ok", 0, nullptr, nullptr, "5:ok@5-7"},  // 8-bit bytes are no letters
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(c.text, c.newlines, c.first, c.cont), c.expected) << c.text;
}

TEST(TokenFactory, TokenClassesAndTheEnd) {
    Tables tables;
    std::istringstream in("SELECT (end");
    Token_factory f(in, tables.kc, tables.kw, 1, 1);
    // typeid of a named object, so that the operand has no side effects
    const auto kind = [](const std::unique_ptr<Token>& token) -> const std::type_info& {
        const Token& held = *token;
        return typeid(held);
    };
    std::unique_ptr<Token> t(f.build());
    EXPECT_EQ(kind(t), typeid(KeywordToken));
    t.reset(f.build());
    EXPECT_EQ(kind(t), typeid(KeycharToken));
    t.reset(f.build());
    EXPECT_EQ(kind(t), typeid(Word));
    EXPECT_STREQ(t->text(), "end");
    // A word that reaches the end of the input is the last token, then null for good.
    EXPECT_EQ(f.build(), nullptr);
    EXPECT_EQ(f.build(), nullptr);
    EXPECT_TRUE(f.stream().eof());
}

TEST(TokenFactory, FailingStreamEndsTheInput) {
    for (const int report : {0, 1}) {
        tvtest::CaptureStderr err;
        Tables tables;
        FailingBuf buf("ab c");
        std::istream in(&buf);
        Token_factory f(in, tables.kc, tables.kw, 0, report);
        EXPECT_EQ(tokens(f), "5:ab@1-3 5:c@4-5") << report;
        EXPECT_EQ(f.build(), nullptr);
        EXPECT_EQ(err.text(), report ? "Internal Error: Token_stream::getachar(). Not eof and not "
                                       "read any data.\n"
                                     : "");
    }
}

TEST(TokenStream, MovesWithoutChangingTheColumn) {
    std::istringstream in("abc\ndef");
    Token_stream ts(in, 1);
    ts.getachar();
    ts.getachar();
    EXPECT_EQ(ts.getachar(), 'c');
    EXPECT_EQ(ts.column(), 3);
    EXPECT_EQ(ts.getPosition(), 3);
    EXPECT_EQ(ts.advance(), '\n');
    EXPECT_EQ(ts.column(), 3);
    EXPECT_EQ(ts.lastChar(), 'c');
    ts.rewind(2);
    EXPECT_EQ(ts.getachar(), 'c');

    ts.setPosition(5);
    EXPECT_EQ(ts.getachar(), 'e');
    EXPECT_EQ(ts.getachar(), 'f');
    EXPECT_EQ(ts.advance(), '\0');
    EXPECT_EQ(ts.getachar(), 'f');  // nothing more: the last character again
    EXPECT_TRUE(ts.eof());
    EXPECT_EQ(ts.getPosition(), 7);

    ts.rewind(1);  // leaves the end of file
    EXPECT_FALSE(ts.eof());
    EXPECT_EQ(ts.getachar(), 'f');
    ts.getachar();
    ts.setPosition(0);
    EXPECT_FALSE(ts.eof());
    EXPECT_EQ(ts.getachar(), 'a');
    ts.rewind(0);
    EXPECT_EQ(ts.getachar(), 'b');
}

TEST(TokenStream, CharacterTraceLines) {
    tvtest::CaptureStdout out;
    std::istringstream in("a");
    Token_stream ts(in, 1);
    Token_stream::TRACEFLAG = 1;
    ts.getachar();
    ts.getachar();
    Token_stream::TRACEFLAG = 0;
    EXPECT_EQ(out.text(), "char = >>>a<<< eof = 0\nchar = >>>a<<< eof = 1\n");
}

TEST(Tokens, CopiesAndTrace) {
    Token outer(1, nullptr);
    outer.inner(new Word(Token("abc", 4)));
    std::unique_ptr<Token> copy(outer.clone());
    outer.inner(nullptr);
    EXPECT_STREQ(copy->text(), "abc");  // the inner token's text, cloned with the copy
    EXPECT_EQ(outer.text(), nullptr);

    tvtest::CaptureStdout out;
    copy->trace();
    EXPECT_EQ(out.text(),
              "TRACE: token : _data = NULL from 0 to 0 row 0\n"
              "_token* : Word\n"
              "TRACE: token : abc from 4 to 7 row 0\n"
              "_token* : NULL\n");
}

TEST(TokensDeathTest, CopyingAGatheredWordEndsTheProgram) {
    EXPECT_EXIT(
        {
            Unknown gathering(1);
            gathering.add('x');
            const Unknown copy(gathering);
            (void)copy;
        },
        ::testing::ExitedWithCode(1),
        "Fatal Internal Error: Unknown::Unknown\\(const Unknown&\\) called");
}

TEST(Tokens, GatheringGrowsPastItsFirstBuffer) {
    Unknown gathering(7);
    std::string word(300, 'w');
    for (char c : word) gathering.add(c);
    EXPECT_EQ(gathering.text(), word);
    EXPECT_EQ(gathering.to, 307);
}
