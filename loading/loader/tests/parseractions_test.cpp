// The parser actions on a real parser over a real input file and data gateway: each case
// reads the first field, runs its action texts (one transition's list each, the next field
// read between two), and looks at the objects, the cursor, the token and the log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parseractions.h"
#include "parserfixture.h"

using ldtest::objectsOf;
using ldtest::ParserRig;

namespace {

const char* dgText =
    "(package Four 2 STRING)\n"
    "(package Ints 1 INT)\n"
    "(package Root 0 (package A 1 (package B 1 (package C 1))))\n"
    "(package Shelf 0 (package Slot 1))\n";

struct Case {
    const char* name;
    const char* input;
    std::vector<const char*> steps;
    int result;  // of the last step
    std::function<void(ParserRig&, PerformParser&)> check;
};

std::string token(PerformParser& p) { return p.currentToken().data(); }

std::vector<std::string> values(ParserRig& rig, const char* package, std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (auto& o : objectsOf(rig.dg.findModelFactory(package)))
        for (const char* n : names) out.push_back(o[n]);
    return out;
}

using V = std::vector<std::string>;

bool logged(ParserRig& rig, const std::string& text) { return rig.log.count(text) == 1; }

}  // namespace

ParserStream* makeParserStream(ParserStreamClient& client) { return new ldtest::TokenFileStream(client); }

TEST(ParserActions, EachKeyword) {
    const std::vector<Case> cases = {
        {"collect fills the attributes after the cursor", "a b c d", {"push Four;collect"}, 1,
         [](ParserRig& r, PerformParser& p) {
             EXPECT_EQ(values(r, "Four", {"f0", "f1", "f2"}), (V{"a", "b", "c"}));
             EXPECT_EQ(p.attributeCursor(), 3);
             EXPECT_EQ(token(p), "c");
         }},
        {"collect 2 then collect", "a b c d", {"push Four;collect 2", "collect"}, 1,
         [](ParserRig& r, PerformParser&) { EXPECT_EQ(values(r, "Four", {"f0", "f1", "f2"}), (V{"a", "b", "c"})); }},
        {"collect 0 fills nothing", "a b", {"push Four;collect 0"}, 1,
         [](ParserRig& r, PerformParser& p) {
             EXPECT_EQ(values(r, "Four", {"f0"}), (V{""}));
             EXPECT_EQ(p.attributeCursor(), 0);
         }},
        {"collect on an empty stack", "a", {"collect"}, 0,
         [](ParserRig& r, PerformParser&) {
             EXPECT_TRUE(logged(r, "ISO: Parse error line <1>. No object on stack for attribute collection.\n"));
         }},
        {"INT in hexadecimal", "0x1F", {"push Ints;next;collect 1"}, 1,
         [](ParserRig& r, PerformParser&) { EXPECT_EQ(values(r, "Ints", {"f1"}), (V{"31"})); }},
        {"INT up to the first non-digit", "12abc", {"push Ints;next;collect 1"}, 1,
         [](ParserRig& r, PerformParser&) { EXPECT_EQ(values(r, "Ints", {"f1"}), (V{"12"})); }},
        {"INT from no number: nothing stored, the cursor moves", "abc", {"push Ints;next;collect 1"}, 1,
         [](ParserRig& r, PerformParser& p) {
             EXPECT_EQ(values(r, "Ints", {"f1"}), (V{""}));
             EXPECT_EQ(p.attributeCursor(), 2);
             EXPECT_EQ(r.log.all(), "");
         }},
        {"INT out of range: nothing stored, a warning", "99999999999", {"push Ints;next;collect 1"}, 1,
         [](ParserRig& r, PerformParser& p) {
             EXPECT_EQ(values(r, "Ints", {"f1"}), (V{""}));
             EXPECT_EQ(p.attributeCursor(), 2);
             EXPECT_TRUE(logged(r, "Parse warning line <1>. Value <99999999999> is out of range for attribute f1. "
                                   "Not stored.\n"))
                 << r.log.all();
         }},
        {"cat right after push", "ab", {"push Four;cat"}, 0,
         [](ParserRig& r, PerformParser&) {
             EXPECT_EQ(r.log.errors(), (V{"CNA: Parse error line <1>. You must first collect for an attribute before "
                                          "concatenating values.\n"}));
         }},
        {"cat 2 appends the token and the next field", "ab cd ef", {"push Four;collect 1", "cat 2"}, 1,
         [](ParserRig& r, PerformParser&) { EXPECT_EQ(values(r, "Four", {"f0"}), (V{"abcdef"})); }},
        {"cat with a negative count appends nothing", "ab cd", {"push Four;collect 1", "cat -1"}, 1,
         [](ParserRig& r, PerformParser&) { EXPECT_EQ(values(r, "Four", {"f0"}), (V{"ab"})); }},
        {"cat with -1 from a variable appends one field", "ab cd ef", {"push Four;collect 1;setArg N -1", "cat $N"}, 1,
         [](ParserRig& r, PerformParser&) { EXPECT_EQ(values(r, "Four", {"f0"}), (V{"abcd"})); }},
        {"throw 3 pops two and throws the third away", "x", {"push Root;push A;push B;push C;throw 3"}, 1,
         [](ParserRig& r, PerformParser& p) {
             EXPECT_EQ(p.topOfStack()->factory()->name(), "Root");
             for (const char* n : {"A", "B", "C"}) EXPECT_EQ(r.dg.findModelFactory(n)->heldObjects(), 0) << n;
         }},
        {"multiPush numbers its children and leaves the stack", "x", {"push Shelf;multiPush Slot 4 0"}, 1,
         [](ParserRig& r, PerformParser& p) {
             EXPECT_EQ(p.topOfStack()->factory()->name(), "Shelf");
             const std::string shelf = p.topOfStack()->idValueText().data();
             EXPECT_EQ(values(r, "Slot", {"f0", "Shelf"}), (V{"0", shelf, "1", shelf, "2", shelf, "3", shelf}));
         }},
        {"fetch finds a child by its first attribute", "x", {"push Shelf;multiPush Slot 3 0;fetch Slot 2"}, 1,
         [](ParserRig&, PerformParser& p) {
             EXPECT_EQ(p.topOfStack()->factory()->name(), "Slot");
             EXPECT_EQ(std::string(p.topOfStack()->attrGet("f0")->getString()), "2");
         }},
        {"fetch with an empty stack", "x", {"fetch Slot 1"}, 0,
         [](ParserRig& r, PerformParser&) {
             EXPECT_EQ(r.log.errors(), (V{"ISO: Parse error line <1>. Cannot fetch and push \"Slot\" as a child of \"\".\n"}));
         }},
        {"push of an unknown package", "x", {"push Nothing"}, 0,
         [](ParserRig& r, PerformParser&) {
             EXPECT_TRUE(logged(r, "ISO: Parse error line <1>. Cannot push \"Nothing\". This package is not a member of "
                                   "the Data Gateway.\n"));
         }},
        {"collectWhile with the number pattern", "123 4567 12 x", {"push Four;collectWhile [0-9][0-9][0-9]+"}, 1,
         [](ParserRig& r, PerformParser& p) {
             EXPECT_EQ(values(r, "Four", {"f0", "f1", "f2"}), (V{"123", "4567", ""}));
             EXPECT_EQ(token(p), "12");
         }},
        {"delimiters \\s\\t\\c", "x a;b c\td", {"delimiters \\s\\t\\c"}, 1,
         [](ParserRig&, PerformParser& p) {
             for (const char* expected : {"a", "b", "c", "d"}) {
                 p.skipField();
                 EXPECT_EQ(token(p), expected);
             }
         }},
        {"say expands and flushes", "\n\n\n\n\n\nx", {"say Value $$ at $#\\n"}, 1,
         [](ParserRig& r, PerformParser&) { EXPECT_EQ(r.log.errors(), (V{"PSA: Value x at 7\n"})); }},
        {"variables", "x", {"incVariable N 5;setArg X $$;catArg X -;setArg Y a b"}, 1,
         [](ParserRig&, PerformParser& p) {
             EXPECT_EQ(std::string(p.namedArgValue(RWEString("N")).data()), "5");
             EXPECT_EQ(std::string(p.namedArgValue(RWEString("X")).data()), "x-");
             EXPECT_EQ(std::string(p.namedArgValue(RWEString("Y")).data()), "a b");
         }},
        {"pop of the last object fails", "x", {"push Four;pop"}, 0,
         [](ParserRig& r, PerformParser&) {
             EXPECT_TRUE(logged(r, "Parse error line <1>. Not allowed to pop last item from stack: Token = <x>\n"));
         }},
        {"popAll after a refused pop of the last object", "x", {"push Four;pop", "popAll"}, 1,
         [](ParserRig& r, PerformParser& p) {
             EXPECT_TRUE(logged(r, "Parse error line <1>. Not allowed to pop last item from stack: Token = <x>\n"));
             EXPECT_EQ(p.topOfStack()->factory()->name(), "Four");
         }},
        {"popAll leaves the last object", "x", {"push Root;push A;popAll"}, 1,
         [](ParserRig&, PerformParser& p) {
             EXPECT_NE(p.topOfStack(), nullptr);
             EXPECT_EQ(p.stackNotPopable(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig(dgText);
        PerformParser& p = rig.make();
        ldtest::defaultInput() = rig.input(c.input);
        ASSERT_EQ(p.parserStream()->attach(), 1);
        p.skipField();
        int result = -1;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (i > 0) p.skipField();
            ParserStateTransition t(nullptr, "x", "<default>", "1", c.steps[i], 0, rig.scriptErrors);
            result = t.executeActions(p);
        }
        EXPECT_EQ(rig.scriptErrors.str(), "");
        EXPECT_EQ(result, c.result);
        c.check(rig, p);
    }
}
