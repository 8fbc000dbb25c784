#include "sysutil/args.h"

#include <gtest/gtest.h>

#include "kitext/tokenizer.h"
#include "testing/capture.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

// Each option as "word=value,value".
std::vector<std::string> parsed(std::vector<std::string> words) {
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    Args args(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> out;
    for (size_t i = 0; i < args.entries(); ++i) {
        const Arg& a = *args.argAt(i);
        std::string s = a.name().str() + "=";
        for (int v = 0; v < a.numberOfValues(); ++v) s += (v ? "," : "") + a.values()(v).str();
        out.push_back(s);
    }
    return out;
}

using Words = std::vector<std::string>;

}  // namespace

TEST(Args, ParsesOptionsAndTheirValues) {
    struct Case {
        Words words;
        Words options;
    } cases[] = {
        {{}, {}},
        {{"stray", "-f", "a", "b", "--7", "-v", "-q", "x"}, {"-f=a,b,-7", "-v=", "-q=x"}},
        {{"-a", "-b"}, {"-a=", "-b="}},
        {{"-n", "--3"}, {"-n=-3"}},
        {{"-n", "-3"}, {"-n=", "-3="}},
        {{"-r", "a-b", "1-5", ""}, {"-r=a-b,1-5,"}},
        {{"-l", "one", "-l", "two"}, {"-l=one", "-l=two"}},
        {{"-", "x", "--long", "y"}, {"-=x,-long,y"}},
        {{"--first", "v"}, {"--first=v"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.words), c.options) << testing::PrintToString(c.words);

    Args empty(0, nullptr);
    EXPECT_EQ(empty.entries(), 0u);
    EXPECT_EQ(empty.arg("-x"), nullptr);
}

TEST(Args, LooksOptionsUpByTheirExactWord) {
    std::vector<std::string> words = {"prog", "-l", "one", "-l", "two", "-L"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    Args args(static_cast<int>(argv.size()), argv.data());
    ASSERT_NE(args.arg("-l"), nullptr);
    EXPECT_EQ(args.arg("-l")->value(), "one");
    EXPECT_EQ(args.arg("l"), nullptr);
    EXPECT_EQ(args.arg("-L")->value(), "");
}

TEST(Args, TraceShowsTheFirstValueAndMasksSecrets) {
    std::vector<std::string> words = {"prog",        "-db",     "main",    "x",
                                      "-dbPassword", "hunter2", "-apiKey", "k",
                                      "-secretFile", "f",       "-v"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    Args args(static_cast<int>(argv.size()), argv.data());
    tvtest::captureStdout();
    args.trace();
    EXPECT_EQ(tvtest::capturedStdout(),
              "Arg::trace(). Name: -db Value: main\n"
              "Arg::trace(). Name: -dbPassword Value: ********\n"
              "Arg::trace(). Name: -apiKey Value: ********\n"
              "Arg::trace(). Name: -secretFile Value: ********\n"
              "Arg::trace(). Name: -v Value: \n");
}

TEST(AttributeTable, KeepsFirstInsertionOrderAndReplacesValues) {
    AttributeTable t("control");
    EXPECT_EQ(t, RWCString("control"));
    t.addNamedArg("X", "1");
    t.addNamedArg("Y", 2);
    t.addNamedArg("X", "3");
    t.addNamedArg("N", 42);
    EXPECT_EQ(t.attributes(), 3);
    EXPECT_EQ(t.namedArgValue("X"), "3");
    EXPECT_EQ(t.namedArgValue("N"), "42");
    EXPECT_EQ(t.namedArgValue("missing"), "");
    EXPECT_EQ(t.isAttribute("missing"), 0);
    EXPECT_EQ(t.isAttribute("Y"), 1);
    t.addName("Y");
    EXPECT_EQ(t.isAttribute("Y"), 1);
    EXPECT_EQ(t.value(1), "");
    t.setValue(1, "two");
    EXPECT_EQ(t.namedArgValue("Y"), "two");
    t.setValue(9, "ignored");
    EXPECT_EQ(t.value(-1), "");

    std::ostringstream os;
    EXPECT_EQ(t.output(os), 1);
    EXPECT_EQ(os.str(), "X\t3\nY\ttwo\nN\t42\n");
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    EXPECT_EQ(t.output(failed), 0);
}

TEST(NamedArg, IsKeyedByItsName) {
    NamedArg a("name");
    a.value("v");
    std::unique_ptr<NamedArg> c(a.clone());
    EXPECT_EQ(c->name(), "name");
    EXPECT_EQ(c->value(), "v");
    NamedArg other("name");
    EXPECT_TRUE(a.isEqual(&other));
    EXPECT_EQ(a.hash(), other.hash());
    EXPECT_EQ(a.compareTo(&other), 0);
}

TEST(AttributeTable, SetValuesTakesFieldsByPosition) {
    AttributeTable t;
    Tokenizer none("x|y", 0);
    EXPECT_EQ(t.setValues(none), 0);
    for (const char* name : {"A", "B", "C", "D"}) t.addNamedArg(name, "old");
    Tokenizer fields("a||c", 0);
    EXPECT_EQ(t.setValues(fields), 4);
    EXPECT_EQ(t.value(0), "a");
    EXPECT_EQ(t.value(1), "");
    EXPECT_EQ(t.value(2), "c");
    EXPECT_EQ(t.value(3), "old");
}
