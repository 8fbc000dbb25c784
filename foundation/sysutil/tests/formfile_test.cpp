#include "sysutil/formfile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "kit/exceptions.h"
#include "kit/regexp.h"
#include "kit/time.h"
#include "kit/vstream.h"
#include "sysutil/digester.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::readText;
using tvtest::ScratchDir;
using tvtest::SinkCapture;
using tvtest::writeText;

namespace {

// ROOT a b, C1 x, C2 holding G y: the tree of the layout examples.
std::unique_ptr<FormFileEntry> sampleTree() {
    auto root = std::make_unique<FormFileEntry>("ROOT", 2, 2);
    root->addvalue("a");
    root->addvalue("b");
    root->newentry("C1", "x");
    root->newentry("C2", nullptr)->newentry("G", "y");
    return root;
}

std::unique_ptr<FormFileEntry> parse(const std::string& text, int* result = nullptr) {
    auto e = std::make_unique<FormFileEntry>();
    std::istringstream is(text);
    const int r = e->readStream(is);
    if (result) *result = r;
    return e;
}

std::vector<std::string> valuesOf(const FormFileEntry& e) {
    std::vector<std::string> v;
    for (int i = 0; i < e.numberOfStrings(); ++i) v.push_back(e.string(i).str());
    return v;
}

// Names and values of two trees are the same, level by level.
void expectSameTree(const FormFileEntry& a, const FormFileEntry& b) {
    EXPECT_EQ(a.name().str(), b.name().str());
    EXPECT_EQ(valuesOf(a), valuesOf(b));
    ASSERT_EQ(a.numberOfNodes(), b.numberOfNodes()) << a.name();
    for (int i = 0; i < a.numberOfNodes(); ++i) expectSameTree(*a.entry(i), *b.entry(i));
}

}  // namespace

TEST(FormFileWrite, DefaultIndentGivesTheLineLayoutAndFooter) {
    auto root = sampleTree();
    std::ostringstream os;
    os << *root;
    EXPECT_EQ(os.str(),
              "(ROOT a b\n"
              "  (C1 x)\n"
              "  (C2\n"
              "    (G y)\n"
              "  )\n"
              ")\n"
              "# Local Variables:\n"
              "# mode: formfile\n"
              "# End:\n");
}

TEST(FormFileWrite, EmptyIndentGivesOneLineWithoutFooter) {
    auto root = sampleTree();
    std::ostringstream os;
    root->write(os, "", 1);
    EXPECT_EQ(os.str(), "(ROOT a b (C1 x) (C2 (G y)))");
    EXPECT_EQ(root->writeToString(""), "(ROOT a b (C1 x) (C2 (G y)))");
    EXPECT_EQ(root->writeToString("\t"), "(ROOT a b\n\t(C1 x)\n\t(C2\n\t\t(G y)\n\t)\n)\n");
}

TEST(FormFileWrite, QuotesOnlyTokensThatNeedIt) {
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"(x)", "\"(x)\""},
        {"a#b", "\"a#b\""},
        {"tab\there", "\"tab\there\""},
        {"line\nend", "\"line\nend\""},
        {"ends\r", "ends\r"},
        {"\rstarts", "\"\rstarts\""},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        FormFileEntry::writeString(os, c.value, 0);
        EXPECT_EQ(os.str(), c.written) << c.value;
    }
}

TEST(FormFileRead, WriteThenReadIsIdentity) {
    FormFileEntry root("", 0, 0);  // an empty name is written as two double quotes
    for (const char* v : {"", "say \"hi\"", "back\\slash\\", "(paren", "a#b", "two words",
                          "tab\tand\nnewline", "\rleading", "\vvt", "\ffeed", "%%formFile"})
        root.addvalue(v);
    root.newentry("with space", "")->newentry("\"q\"", "\\");
    root.newentry("", nullptr);

    for (const char* indent : {"", "  "}) {
        SinkCapture sink;
        FormFileEntry back;
        EXPECT_EQ(back.readFromString(root.writeToString(indent).data()), 1) << indent;
        expectSameTree(root, back);
        EXPECT_TRUE(sink.messages.empty()) << sink.all();
    }
    std::stringstream file;
    file << root;
    auto back = parse(file.str());
    expectSameTree(root, *back);
}

TEST(FormFileRead, SyntaxCases) {
    SinkCapture sink;
    int r = 0;
    auto e = parse("()", &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(e->name(), "");
    EXPECT_EQ(e->writeToString(""), "(\"\")");

    e = parse("(a \"\")", &r);
    EXPECT_EQ(valuesOf(*e), std::vector<std::string>{""});

    e = parse("(top v1 (c1) v2 (c2 w) v3)", &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(valuesOf(*e), (std::vector<std::string>{"v1", "v2", "v3"}));
    EXPECT_EQ(e->writeToString(""), "(top v1 v2 v3 (c1) (c2 w))");

    // Backslash makes the next character ordinary, also outside quotes; "\n" is n.
    e = parse(R"((n a\ b \(x\) \#h \"q\" \n))", &r);
    EXPECT_EQ(valuesOf(*e), (std::vector<std::string>{"a b", "(x)", "#h", "\"q\"", "n"}));

    // Quoting may start inside a token; a closing quote ends the token.
    e = parse("(n a\"b c\" \"x\"y)", &r);
    EXPECT_EQ(valuesOf(*e), (std::vector<std::string>{"ab c", "x", "y"}));

    // Comments: a "#" alone hides nothing on the next line; inside a token it ends it.
    e = parse("(n #\n v1 # rest\n v2#tail (c)\n v3)", &r);
    EXPECT_EQ(valuesOf(*e), (std::vector<std::string>{"v1", "v2", "v3"}));

    // Carriage returns: kept at the end of a value, skipped between tokens.
    e = parse("(n\r\n a\r\n b c\r\n)\r\n", &r);
    EXPECT_EQ(valuesOf(*e), (std::vector<std::string>{"a\r", "b", "c\r"}));

    // A parenthesis right after "(" gives an empty name.
    e = parse("((c))", &r);
    EXPECT_EQ(e->name(), "");
    ASSERT_EQ(e->numberOfNodes(), 1);
    EXPECT_EQ(e->entry(0)->name(), "c");
    EXPECT_TRUE(sink.messages.empty()) << sink.all();
}

TEST(FormFileRead, ReadsSeveralEntriesFromOneStream) {
    std::istringstream is("junk (a 1) (b 2)");
    FormFileEntry first, skipped, second;
    EXPECT_EQ(skipped.readStream(is), 0);  // takes the "j" only
    EXPECT_EQ(first.readStream(is), 0);
    std::istringstream is2("(a 1) (b 2)");
    EXPECT_EQ(first.readStream(is2), 1);
    EXPECT_EQ(second.readStream(is2), 1);
    EXPECT_EQ(second.name(), "b");
    FormFileEntry none;
    EXPECT_EQ(none.readStream(is2), 0);  // already at its end
    EXPECT_FALSE(is2.good());
}

TEST(FormFileRead, EndOfInputIsReportedPerOpenEntry) {
    struct Case {
        const char* text;
        std::vector<std::string> messages;
    } cases[] = {
        {"(a b (c d)", {}},
        {"(a",
         {"FormFileEntry::getstring - unexpected end of file\n",
          "FormFileEntry::read unexpected EOF\n"}},
        {"(", {"FormFileEntry::read unexpected EOF\n"}},
        {"(a (b (c ",
         {"FormFileEntry::read unexpected EOF\n", "FormFileEntry::read unexpected EOF\n",
          "FormFileEntry::read unexpected EOF\n"}},
        {"(a \"open quote)",
         {"FormFileEntry::getstring - unexpected end of file\n",
          "FormFileEntry::read unexpected EOF\n"}},
        {"(a x\\",
         {"FormFileEntry::getstring - unexpected end of file\n",
          "FormFileEntry::read unexpected EOF\n"}},
    };
    cases[0].messages.push_back("FormFileEntry::read unexpected EOF\n");
    for (const auto& c : cases) {
        SinkCapture sink;
        int r = -1;
        parse(c.text, &r);
        EXPECT_EQ(r, 0) << c.text;
        EXPECT_EQ(sink.messages, c.messages) << c.text;
        EXPECT_EQ(sink.levels, std::vector<VerbosityLevel>(c.messages.size(), 1));
    }
}

TEST(FormFileRead, AFailedReadKeepsWhatWasRead) {
    SinkCapture sink;
    auto e = parse("(top v (c1 x) (c2 y");
    EXPECT_EQ(valuesOf(*e), std::vector<std::string>{"v"});
    ASSERT_EQ(e->numberOfNodes(), 2);
    EXPECT_EQ(valuesOf(*e->entry(1)), std::vector<std::string>{"y"});
}

TEST(FormFileRead, DeepNestingFailsWithAnErrorNotACrash) {
    SinkCapture sink;
    int r = -1;
    auto e = parse(std::string(200000, '(') + std::string(200000, ')'), &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(sink.messages,
              std::vector<std::string>{"FormFileEntry::read nesting deeper than 1000 levels\n"});

    // Exactly at the limit is fine; the limit is configurable.
    const std::string thousand = std::string(1000, '(') + std::string(1000, ')');
    parse(thousand, &r);
    EXPECT_EQ(r, 1);
    FormFileEntry::nestingLimit(3);
    parse("(a (b (c)))", &r);
    EXPECT_EQ(r, 1);
    parse("(a (b (c (d))))", &r);
    EXPECT_EQ(r, 0);
    FormFileEntry::nestingLimit(1000);
}

TEST(FormFileRead, IncludesAddTheEntriesOfAFile) {
    ScratchDir dir{ScratchDir::Enter};
    writeText("part.cfg", "(inc1 a) junk (inc2 (deep b))\n");
    writeText("main.cfg",
              "#include part.cfg\n"
              "(top v\n"
              "  #   include \"part.cfg\"\n"
              "  (own)\n"
              "  #include<part.cfg>\n"
              "  #include\n"
              ")\n");
    SinkCapture sink;
    std::ifstream in("main.cfg");
    FormFileEntry top(in);
    std::vector<std::string> names;
    for (int i = 0; i < top.numberOfNodes(); ++i) names.push_back(top.entry(i)->name().str());
    EXPECT_EQ(names,
              (std::vector<std::string>{"inc1", "inc2", "inc1", "inc2", "own", "inc1", "inc2"}));
    EXPECT_EQ(top.entry(1)->entry(0)->name(), "deep");
    EXPECT_TRUE(sink.messages.empty()) << sink.all();
}

TEST(FormFileRead, MissingIncludeIsReportedAndReadingGoesOn) {
    ScratchDir dir{ScratchDir::Enter};
    writeText("main.cfg", "(top\n #include gone.cfg\n (after 1))\n");
    tvtest::captureStderr();
    std::ifstream in("main.cfg");
    FormFileEntry top;
    EXPECT_EQ(top.readStream(in), 1);
    EXPECT_EQ(tvtest::capturedStderr(), "ERROR: Form File, cannot include file \"gone.cfg\"\n");
    ASSERT_EQ(top.numberOfNodes(), 1);
    EXPECT_EQ(top.entry(0)->name(), "after");
}

TEST(FormFileRead, IncludeCyclesAreReportedNotFollowed) {
    ScratchDir dir{ScratchDir::Enter};
    writeText("a.cfg", "#include b.cfg\n(fromA)\n");
    writeText("b.cfg", "#include a.cfg\n(fromB)\n");
    SinkCapture sink;
    std::ifstream in("a.cfg");
    FormFileEntry top;
    top.readStream(in);
    // a.cfg is read at the top and once more through b.cfg; then the cycle closes.
    EXPECT_NE(sink.all().find("includes itself"), std::string::npos) << sink.all();
}

TEST(FormFileRead, IncludeChainsAreBounded) {
    ScratchDir dir{ScratchDir::Enter};
    for (int i = 0; i < 40; ++i) {
        std::ostringstream name, text;
        name << 'f' << i << ".cfg";
        text << "#include f" << i + 1 << ".cfg\n(e" << i << ")\n";
        writeText(name.str(), text.str());
    }
    SinkCapture sink;
    std::istringstream is("(top\n#include f0.cfg\n)");
    FormFileEntry top;
    EXPECT_EQ(top.readStream(is), 1);
    EXPECT_EQ(sink.messages, std::vector<std::string>{
                                 "Error. Form files nested too deeply at include file \"f32.cfg\"; "
                                 "the include is ignored.\n"});
    // Each file's entry holds the entries of the file it includes: e0 > e1 > ... > e31.
    int depth = 0;
    for (FormFileEntry* e = &top; e->numberOfNodes() > 0; e = e->entry(0)) ++depth;
    EXPECT_EQ(depth, 32);
}

TEST(FormFileRead, StringFormsTreatIncludesAndReferencesAsPlainText) {
    ScratchDir dir{ScratchDir::Enter};
    writeText("secret.cfg", "(secret 1)\n");
    SinkCapture sink;
    FormFileEntry request;
    EXPECT_EQ(request.readFromString("(q #include secret.cfg\n (r %%formFile secret.cfg))"), 1);
    ASSERT_EQ(request.numberOfNodes(), 1);
    FormFileEntry* ref = request.entry(0);
    EXPECT_EQ(ref->isASubFile(), 1);
    EXPECT_EQ(ref->numberOfNodes(), 0);

    // Writing to a string never touches the referenced file, and keeps the reference's
    // children in the text.
    ref->newentry("child", "v");
    EXPECT_EQ(request.writeToString(""), "(q (r %%formFile secret.cfg (child v)))");
    EXPECT_EQ(readText("secret.cfg"), "(secret 1)\n");
    EXPECT_TRUE(sink.messages.empty()) << sink.all();
}

TEST(FormFileSubFiles, WriteCreatesTheFileAndReadingBackGivesTheSameTree) {
    ScratchDir dir{ScratchDir::Enter};
    FormFileEntry top("top", 0, 0);
    FormFileEntry* ref = top.newentry("ref", "%%formFile");
    ref->addvalue("sub.cfg");
    ref->addvalue("carried");
    ref->newentry("inner", "1")->newentry("deeper", "2");
    top.newentry("after", "x");

    std::ostringstream os;
    os << top;
    EXPECT_EQ(os.str(),
              "(top\n  (ref %%formFile sub.cfg carried)\n  (after x)\n)\n"
              "# Local Variables:\n# mode: formfile\n# End:\n");
    EXPECT_EQ(readText("sub.cfg"), "(inner 1\n  (deeper 2)\n)\n");

    SinkCapture sink;
    auto back = parse(os.str());
    expectSameTree(top, *back);
    EXPECT_TRUE(sink.messages.empty()) << sink.all();
}

TEST(FormFileSubFiles, MissingOrEmptyReferencedFiles) {
    ScratchDir dir{ScratchDir::Enter};
    SinkCapture sink;
    int r = -1;
    auto e = parse("(top (ref %%formFile missing.cfg) (after 1))", &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(sink.messages,
              std::vector<std::string>{"Error. Unable to open referenced form file: missing.cfg. "
                                       "Referenced from: ref.\n"});
    EXPECT_EQ(e->entry(0)->numberOfNodes(), 0);
    EXPECT_EQ(e->entry(1)->name(), "after");

    // One value, or the word in other letters, is no reference.
    sink.messages.clear();
    e = parse("(top (a %%formFile) (b %%FORMFILE missing.cfg))", &r);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(sink.messages.empty());

    // An empty file gives one empty child; a file that ends early fails the read.
    writeText("empty.cfg", "");
    e = parse("(top (ref %%formFile empty.cfg))", &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(e->entry(0)->numberOfNodes(), 1);
    writeText("short.cfg", "(cut 1 (x");
    e = parse("(top (ref %%formFile short.cfg))", &r);
    EXPECT_EQ(r, 0);
}

TEST(FormFileSubFiles, ReferencesFromIncludedFilesAreReadOnce) {
    ScratchDir dir{ScratchDir::Enter};
    writeText("sub.cfg", "(content 1)\n");
    writeText("part.cfg", "(ref %%formFile sub.cfg)\n");
    std::istringstream is("(top\n#include part.cfg\n)");
    FormFileEntry top;
    EXPECT_EQ(top.readStream(is), 1);
    ASSERT_EQ(top.numberOfNodes(), 1);
    EXPECT_EQ(top.entry(0)->numberOfNodes(), 1);
}

TEST(FormFileSubFiles, ReferenceCyclesAreReported) {
    ScratchDir dir{ScratchDir::Enter};
    writeText("loop.cfg", "(again (ref %%formFile loop.cfg))\n");
    SinkCapture sink;
    int r = -1;
    parse("(top (ref %%formFile loop.cfg))", &r);
    EXPECT_EQ(r, 0);
    EXPECT_NE(sink.all().find("refers back to itself: loop.cfg"), std::string::npos) << sink.all();
}

TEST(FormFileSubFiles, WritingReplacesTheFileWholeAndKeepsItsMode) {
    ScratchDir dir{ScratchDir::Enter};
    writeText("sub.cfg", "(old)\n");
    ::chmod("sub.cfg", 0640);
    ::symlink("sub.cfg", "link.cfg");
    FormFileEntry top("top", 0, 0);
    FormFileEntry* ref = top.newentry("ref", "%%formFile");
    ref->addvalue("link.cfg");
    ref->newentry("first", nullptr);
    ref->newentry("second", nullptr);

    SinkCapture sink;
    std::ostringstream os;
    top.write(os, "", 0);
    // The link still names the file, which now holds both children.
    EXPECT_EQ(readText("link.cfg"), "(first)(second)");
    struct stat st {};
    ASSERT_EQ(::lstat("sub.cfg", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::lstat("link.cfg", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(sink.all().find("receives 2 entries"), std::string::npos) << sink.all();
    size_t files = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir.path()))
        files += !f.is_directory();
    EXPECT_EQ(files, 2u);  // no temporary file left behind

    sink.messages.clear();
    FormFileEntry* bad = top.newentry("bad", "%%formFile");
    bad->addvalue("no/such/dir/x.cfg");
    top.write(os, "", 0);
    EXPECT_EQ(sink.count("Error. Unable to write to referenced form file: no/such/dir/x.cfg. "
                         "Referenced from: bad.\n"),
              1u);
}

TEST(FormFileDigest, AddVerifyAndDetectChanges) {
    auto tree = sampleTree();
    tree->generateDigest(1, nullptr, "DIGEST");
    FormFileEntry* d = tree->namedentry("DIGEST", 0);
    ASSERT_NE(d, nullptr);
    // The fold over the fixed kit hash: stored digests depend on this value.
    EXPECT_EQ(d->string(0), "0xF6E5B40B");

    FormFileEntry copy(*tree);
    EXPECT_EQ(copy.verifyDigest("DIGEST"), 1);
    EXPECT_EQ(copy.namedentry("DIGEST", 0), nullptr);  // taken out
    EXPECT_EQ(copy.verifyDigest("DIGEST"), 0);         // nothing left to verify

    FormFileEntry changed(*tree);
    changed.namedentry("C2.G", 0)->string(0) = "z";
    EXPECT_EQ(changed.verifyDigest("DIGEST"), 0);

    FormFileEntry lower(*tree);
    RWCString& text = lower.namedentry("DIGEST", 0)->string(0);
    text.toLower();
    EXPECT_EQ(lower.verifyDigest("DIGEST"), 0);

    // A second digest over a tree that holds one covers the old one too.
    FormFileEntry twice(*tree);
    twice.generateDigest(1, nullptr, "DIGEST");
    EXPECT_EQ(twice.verifyDigest("DIGEST"), 0);

    // The fold is order-insensitive: swapping two values keeps the digest.
    FormFileEntry a("n", 0, 0), b("n", 0, 0);
    a.addvalue("x");
    a.addvalue("y");
    b.addvalue("y");
    b.addvalue("x");
    Digester da, db;
    a.generateDigest(0, &da, nullptr);
    b.generateDigest(0, &db, nullptr);
    EXPECT_EQ(da.digestString(), db.digestString());
}

TEST(FormFileSyntax, RuleMessages) {
    FormFileEntry rules;
    ASSERT_EQ(rules.readFromString("(TOP 0 0 (A 0 0 0 1 (B 1 1)) (EXTERNAL.* 0 0 0 -1 "
                                   "(COMMAND 1 1 0 1)) (NEST 0 -1 0 -1 recurse))"),
              1);
    struct Case {
        const char* config;
        int ok;
        const char* errors;
        const char* offending;
    } cases[] = {
        {"(cfg (A (B 1)) (EXTERNALx) (EXTERNAL2 (COMMAND c)))", 1, "", ""},
        {"(cfg (A (B)))", 0, "cfg.A.B entry must have at least 1 argument(s)", "B"},
        {"(cfg (A (B 1 2)))", 0, "cfg.A.B entry cannot have more than 1 argument(s)", "B"},
        {"(cfg v)", 0, "cfg cannot have any arguments", "cfg"},
        {"(cfg (A) (A))", 0, "cfg entry has too many subEntries matching \"A\"", "cfg"},
        {"(cfg (A (C)))", 0, "cfg.A.C entry named C is not valid in its parent entry.", "C"},
        {"(cfg (EXTERNAL1 (COMMAND)))", 0,
         "cfg.EXTERNAL1.COMMAND entry must have at least 1 argument(s)", "COMMAND"},
        {"(cfg (NEST (NEST (NEST (A (B 1))))))", 1, "", ""},
        {"(cfg (NEST (NEST (X))))", 0,
         "cfg.NEST.NEST.X entry named X is not valid in its parent entry.", "X"},
    };
    for (const auto& c : cases) {
        FormFileEntry config;
        ASSERT_EQ(config.readFromString(c.config), 1);
        RWEString errors;
        FormFileEntry* offending = nullptr;
        EXPECT_EQ(config.checkSyntax(rules, errors, &offending), c.ok) << c.config;
        EXPECT_EQ(errors, c.errors) << c.config;
        if (c.ok)
            EXPECT_EQ(offending, nullptr);
        else
            ASSERT_NE(offending, nullptr) << c.config;
        if (offending) {
            EXPECT_EQ(offending->name(), c.offending);
        }
    }

    FormFileEntry least;
    ASSERT_EQ(least.readFromString("(R 1 0 (S 0 0 1 1))"), 1);  // greatest below least
    FormFileEntry config;
    ASSERT_EQ(config.readFromString("(c 1 2 3 (S))"), 1);
    RWEString errors;
    EXPECT_EQ(config.checkSyntax(least, errors, nullptr), 1);
    FormFileEntry none;
    ASSERT_EQ(none.readFromString("(c (S))"), 1);
    EXPECT_EQ(none.checkSyntax(least, errors, nullptr), 0);
    EXPECT_EQ(errors, "c entry must have at least 1 argument(s)");
}

TEST(FormFileSyntax, FirstGoverningRuleChecksAndCounts) {
    FormFileEntry rules, config;
    ASSERT_EQ(rules.readFromString("(T (A.* 0 0 0 1) (AB 1 1))"), 1);
    ASSERT_EQ(config.readFromString("(c (AB))"), 1);
    RWEString errors;
    EXPECT_EQ(config.checkSyntax(rules, errors, nullptr), 1) << errors;
}

TEST(FormFileSyntax, NameListCheck) {
    FormFileEntry e;
    ASSERT_EQ(e.readFromString("(E (x 1) (y))"), 1);
    RWOrdered allowed, required;
    RWCollectableString x("x"), y("y"), z("z");
    allowed.insert(&x);
    allowed.insert(&y);
    required.insert(&z);

    std::ostringstream os;
    EXPECT_EQ(e.checkSyntax(os, 0, &allowed, nullptr, nullptr), 1);
    EXPECT_EQ(os.str(), "");
    EXPECT_EQ(e.checkSyntax(os, 2, nullptr, nullptr, "cfg: "), 0);
    EXPECT_EQ(os.str(),
              "ERROR: cfg: Entry E must contain at least 2 string / data items.\n"
              "    Offending Entry:\n"
              "        (E\n          (x 1)\n          (y)\n        )\n");
    os.str("");
    e.checkSyntax(os, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(os.str().substr(0, os.str().find('\n')),
              "ERROR: Entry E must contain at least 1 string / data item.");
    os.str("");
    allowed.removeFirst();
    EXPECT_EQ(e.checkSyntax(os, 0, &allowed, nullptr, nullptr), 0);
    EXPECT_EQ(os.str().substr(0, os.str().find('\n')),
              "ERROR: Entry E cannot contain a sub-entry named x.");
    os.str("");
    EXPECT_EQ(e.checkSyntax(os, 0, nullptr, &required, nullptr), 0);
    EXPECT_EQ(os.str().substr(0, os.str().find('\n')),
              "ERROR: Entry E must contain a sub-entry named z.");

    EXPECT_EQ(FormFileEntry::ptrInList(allowed, &y), 1);
    RWCollectableString equalY("y");
    EXPECT_EQ(FormFileEntry::ptrInList(allowed, &equalY), 0);
    allowed.clear();
    required.clear();
}

TEST(FormFileLookup, PathsAndTypedValues) {
    FormFileEntry cfg;
    ASSERT_EQ(cfg.readFromString("(cfg (DB (PORT 5432 x) (RATE 0.25) (NAME main db) (EMPTY))"
                                 " (DB (PORT 1)) (X.Y dotted))"),
              1);
    int port = 0;
    EXPECT_EQ(cfg.getvalue(port, 0, "DB.PORT"), 1);
    EXPECT_EQ(port, 5432);
    long big = 0;
    EXPECT_EQ(cfg.namedentry("DB.PORT", 0)->getvalue(big, 0), 1);
    EXPECT_EQ(big, 5432);
    double rate = 0;
    EXPECT_EQ(cfg.extractValue("DB.RATE", rate, 1), 1);
    EXPECT_DOUBLE_EQ(rate, 0.25);
    RWEString text;
    EXPECT_EQ(cfg.getvalue(text, 1, "DB.PORT"), 1);
    EXPECT_EQ(text, "x");
    EXPECT_EQ(cfg.getvalue(text, 2, "DB.PORT"), 0);
    EXPECT_EQ(cfg.getvalue(text, -1, "DB.PORT"), 0);
    EXPECT_EQ(text, "x");
    EXPECT_EQ(cfg.namedentry("X.Y", 0), nullptr);  // a dotted name is out of reach

    int unchanged = 7;
    EXPECT_EQ(cfg.extractValue("DB.EMPTY", unchanged, 1), 1);
    EXPECT_EQ(unchanged, 7);

    SinkCapture sink;
    EXPECT_EQ(cfg.extractValue("DB.GONE", unchanged, 1), 0);
    EXPECT_EQ(cfg.extractValue("DB.GONE", unchanged, 0), 0);
    EXPECT_EQ(sink.messages, std::vector<std::string>{
                                 "Error! Variable DB.GONE not found in configuration cfg.\n"});

    RWOrdered found;
    EXPECT_EQ(cfg.namedentries(found, "DB.PORT"), 2);
    EXPECT_EQ(static_cast<FormFileEntry*>(found.at(1))->string(0), "1");
    EXPECT_EQ(cfg.namedentries(found, RWCRegexp("D.")), 4);
    EXPECT_EQ(cfg.namedentries(found, nullptr), 3);
    found.clear();

    EXPECT_EQ(cfg.namedentry("NEW.LEAF", 0), nullptr);
    EXPECT_EQ(cfg.numberOfNodes(), 3);
    FormFileEntry* leaf = cfg.namedentry("NEW.LEAF", 1);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->name(), "LEAF");
    EXPECT_EQ(cfg.namedentry("NEW.LEAF", 0), leaf);

    EXPECT_EQ(cfg.concatStrings(text, 0, "DB.NAME", "|", 0), 1);
    EXPECT_EQ(text, "main|db");
    EXPECT_EQ(cfg.concatStrings(text, 2, "DB.NAME", "|", 0), 0);
    EXPECT_EQ(text, "");
    FormFileEntry bars("b", 0, 0);
    bars.addvalue("a|b");
    bars.addvalue("c");
    EXPECT_EQ(bars.concatStrings(text, 0, nullptr, "|", 1), 1);
    EXPECT_EQ(text,
              "a\x7f"
              "b|c");
}

TEST(FormFileLookup, AddingTypedValues) {
    FormFileEntry e("e", 0, 0);
    e.addvalue(42);
    e.addvalue(2.0);
    e.addvalue(0.5, "%.3f");
    e.addvalue(1.0, "%-300.1f");  // cut at 255 characters
    EXPECT_EQ(e.string(0), "42");
    EXPECT_EQ(e.string(1), "2.0");
    EXPECT_EQ(e.string(2), "0.500");
    EXPECT_EQ(e.string(3).length(), 255u);
    e.addEntry("N", 7);
    e.addEntry("D", 1.5, nullptr);
    e.addEntry("S", RWEString("two words"));
    e.addEntry("N", 8);  // no look-up for an existing child
    EXPECT_EQ(e.writeToString(""), "(e 42 2.0 0.500 \"1.0" + std::string(252, ' ') +
                                       "\" (N 7) (D 1.5) (S \"two words\") (N 8))");
}

TEST(FormFileTrees, OverlayAndDelta) {
    FormFileEntry base, other;
    ASSERT_EQ(base.readFromString("(t (A 1 (k v)) (B))"), 1);
    ASSERT_EQ(other.readFromString("(t (X) (A 1 (k v) (new)) (Y))"), 1);
    std::unique_ptr<FormFileEntry> d(base.delta(other));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->writeToString(""), "(t (X) (A 1 (new)) (Y))");

    base.overlay(other);
    EXPECT_EQ(base.writeToString(""), "(t (Y) (X) (A 1 (new) (k v)) (B))");
    std::unique_ptr<FormFileEntry> none(base.delta(base));
    EXPECT_EQ(none, nullptr);
}

TEST(FormFileStructure, CopiesOrderAndChildren) {
    auto tree = sampleTree();
    tree->setNodeTag(9);
    FormFileEntry copy(*tree);
    EXPECT_EQ(copy.nodeTag(), 9);
    expectSameTree(*tree, copy);
    EXPECT_NE(copy.entry(0), tree->entry(0));

    FormFileEntry assigned;
    assigned = *tree;
    EXPECT_EQ(assigned.nodeTag(), 0);
    expectSameTree(*tree, assigned);

    // Copying a descendant into its ancestor.
    FormFileEntry* c2 = tree->entry(1);
    tree->copy(*c2);
    EXPECT_EQ(tree->writeToString(""), "(C2 (G y))");

    FormFileEntry n("n", 0, 0);
    FormFileEntry* b = n.newentry("b", nullptr);
    n.newentry(new FormFileEntry("a", 0, 0), 0);
    n.newentry(new FormFileEntry("z", 0, 0), 99);
    EXPECT_EQ(n.writeToString(""), "(n (a) (b) (z))");
    EXPECT_EQ(n.getNext(b), n.entry(2));
    EXPECT_EQ(n.getNext(n.entry(2)), nullptr);
    std::unique_ptr<FormFileEntry> removed(n.removeentry(b));
    EXPECT_EQ(removed.get(), b);
    EXPECT_EQ(n.removeentry(b), nullptr);
    EXPECT_THROW(n.string(0), RWBoundsErr);
    EXPECT_THROW(n.childNode(5), RWBoundsErr);

    FormFileEntry label("", 0, 0);
    label.addvalue("x");
    label.addvalue("y");
    EXPECT_EQ(label.compoundNodeLabel('.'), "x.y");

    FormFileEntry ab("ab", 0, 0), abc("abc", 0, 0), ab2("ab", 0, 0);
    ab2.addvalue("1");
    EXPECT_LT(ab.compareTo(&abc), 0);
    EXPECT_EQ(ab2.compareTo(&ab), 1);
    EXPECT_TRUE(ab.isEqual(&ab2));
    EXPECT_EQ(ab.hash(), RWCString("ab").hash());
}

TEST(FormFilePersistence, SaveAndRestoreRoundTrip) {
    auto tree = sampleTree();
    std::stringstream bytes;
    RWbostream out(bytes);
    out << *tree;
    EXPECT_EQ(bytes.str().size(), tree->recursiveStoreSize());

    RWbistream in(bytes);
    RWCollectable* restored = nullptr;
    in >> restored;
    std::unique_ptr<RWCollectable> owner(restored);
    auto* back = dynamic_cast<FormFileEntry*>(restored);
    ASSERT_NE(back, nullptr);
    expectSameTree(*tree, *back);
    EXPECT_EQ(RWFactory::classId("FormFileEntry"), 1);
}

// Hostile streams: an entry whose child is the entry itself, values or children of the
// wrong kind, a child that another entry already owns, and input that ends part way. Each
// is refused; the sanitizers see every object made freed exactly once.
TEST(FormFilePersistence, HostileStreamsAreRefusedAndFreeWhatTheyMade) {
    const int entry = 1, ordered = static_cast<int>(RWOrdered::classIsA()),
              string = static_cast<int>(RWCollectableString::classIsA());
    const auto stream = [](const std::function<void(RWvostream&)>& write) {
        std::stringstream bytes;
        RWbostream out(bytes);
        write(out);
        return bytes.str();
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"an entry as its own child", stream([&](RWvostream& out) {
             out << -2 << entry << RWCString("self") << -2 << ordered << 0u;
             out << -2 << ordered << 1u << 0;
         }),
         "still being restored"},
        {"a value that is not a string", stream([&](RWvostream& out) {
             out << -2 << entry << RWCString("e") << -2 << ordered << 1u << -2 << ordered << 0u;
         }),
         "not a string"},
        {"a child that is not an entry", stream([&](RWvostream& out) {
             out << -2 << entry << RWCString("e") << -2 << ordered << 0u << -2 << ordered << 1u
                 << -2 << string << RWCString("v");
         }),
         "not an entry"},
        {"one child in two entries", stream([&](RWvostream& out) {
             // e (0) values (1) children (2): a (3) with lists 4 and 5, then b (6) with
             // lists 7 and 8 whose child is a again.
             out << -2 << entry << RWCString("e") << -2 << ordered << 0u << -2 << ordered << 2u;
             out << -2 << entry << RWCString("a") << -2 << ordered << 0u << -2 << ordered << 0u;
             out << -2 << entry << RWCString("b") << -2 << ordered << 0u << -2 << ordered << 1u
                 << 3;
         }),
         "object owned twice"},
        {"input that ends inside a child", stream([&](RWvostream& out) {
             out << -2 << entry << RWCString("e") << -2 << ordered << 2u << -2 << string
                 << RWCString("v1") << -2 << string << RWCString("v2") << -2 << ordered << 2u;
             out << -2 << entry << RWCString("a") << -2 << ordered << 1u << -2 << string
                 << RWCString("x") << -2 << ordered << 0u;
             out << -2 << entry << RWCString("b") << -2 << ordered << 3u;
         }),
         "unexpected end of input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::stringstream bytes(c.bytes);
            RWbistream in(bytes);
            RWCollectable* restored = nullptr;
            try {
                in >> restored;
                ADD_FAILURE() << "restored";
                delete restored;
            } catch (const RWxmsg& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
        // Restoring into an existing entry: a failure leaves it empty.
        std::stringstream bytes(c.bytes);
        RWbistream in(bytes);
        FormFileEntry into("old", 0, 0);
        into.addvalue("kept?");
        EXPECT_THROW(in >> static_cast<RWCollectable&>(into), RWxmsg);
        EXPECT_EQ(into.strings().entries(), 0u);
        EXPECT_EQ(into.numberOfNodes(), 0);
    }
}

namespace {

// Installs a fixed local zone for the life of the object.
class LocalZone {
  public:
    LocalZone(long secondsWest, const char* name) : zone_(secondsWest, name) {
        old_ = RWZone::local(&zone_);
    }
    ~LocalZone() { RWZone::local(old_); }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    RWZoneSimple zone_;
    const RWZone* old_;
};

}  // namespace

TEST(FormFileLookup, DayMonthYearTimes) {
    LocalZone utc(0, "UTC");
    FormFileEntry e;
    ASSERT_EQ(e.readFromString("(t \"31/12/99 23:59:59\" \"01/01/05 00:00:00\" 1234567 "
                               "\"31/02/05 10:00:00\" \"1/1/2040 12:00:00\" (W \"5/6/70 0:0:1\"))"),
              1);
    SinkCapture sink;
    long s = -1;
    EXPECT_EQ(e.getdate(s, 0), 1);
    EXPECT_EQ(s, 946684799L);
    EXPECT_EQ(e.getdate(s, 1), 1);
    EXPECT_EQ(s, 1104537600L);
    EXPECT_EQ(e.getdate(s, 4), 1);
    EXPECT_EQ(s, 2209032000L);
    EXPECT_EQ(e.getdate(s, 0, "W"), 1);
    EXPECT_EQ(s, 13392001L);
    EXPECT_TRUE(sink.messages.empty()) << sink.all();

    EXPECT_EQ(e.getdate(s, 2), 1);
    EXPECT_EQ(s, 1234567L);
    EXPECT_EQ(e.getdate(s, 3), 1);
    EXPECT_EQ(s, 0L);
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"Warning: Date incorrectly formatted\n",
                                                       "Warning: Invalid Date/Time specified\n"}));
    s = 5;
    EXPECT_EQ(e.getdate(s, 9), 0);
    EXPECT_EQ(s, 0L);
    EXPECT_EQ(e.getdate(s, -1), 0);
    EXPECT_EQ(e.getdate(s, 0, "MISSING"), 0);

    // adddate writes the form getdate reads back.
    FormFileEntry out("o", 0, 0);
    out.adddate(946684799L);
    out.addTimeTEntry("T", 1104537600L);
    EXPECT_EQ(out.writeToString(""), "(o \"31/12/99 23:59:59\" (T \"01/01/05 00:00:00\"))");
    EXPECT_EQ(out.getdate(s, 0, "T"), 1);
    EXPECT_EQ(s, 1104537600L);
    long plain = 0;
    EXPECT_EQ(out.extractTimeT("T", plain, 1), 1);  // a plain number: atol of the text
    EXPECT_EQ(plain, 1L);
}

TEST(FormFileLookup, TimesUseTheLocalZoneAndTheDefaultFormat) {
    LocalZone cet(-3600, "CET");
    FormFileEntry e("e", 0, 0);
    e.adddate(946684799L);
    e.addvalue(RWTime::fromPosix(946684799L));
    e.addvalue(RWTime::fromPosix(946684799L), "%Y-%m-%d");
    e.addEntry("T", RWTime::fromPosix(0), nullptr);
    EXPECT_EQ(
        e.writeToString(""),
        "(e \"01/01/00 00:59:59\" \"01/01/00 00:59:59\" 2000-01-01 (T \"01/01/70 01:00:00\"))");

    RWTime t;
    EXPECT_EQ(e.getvalue(t, 0), 1);
    EXPECT_EQ(t.posix(), 946684799L);
    EXPECT_EQ(e.getvalue(t, 2, nullptr, "%Y-%m-%d"), 1);
    EXPECT_EQ(t.posix(), 946681200L);
    EXPECT_EQ(e.getvalue(t, 2), 1);  // the default format does not read it
    EXPECT_FALSE(t.isValid());
    EXPECT_EQ(e.getvalue(t, 7), 0);
    EXPECT_EQ(e.extractValue("T", t, 1), 1);
    EXPECT_EQ(t.posix(), 0L);

    SinkCapture sink;
    EXPECT_EQ(e.extractValue("GONE", t, 1, "%Y"), 0);
    EXPECT_EQ(sink.all(), "Error! Variable GONE not found in configuration e.\n");

    const char* old = FF_DATEFORMAT;
    FF_DATEFORMAT = "%Y%m%d";
    FormFileEntry f("f", 0, 0);
    f.adddate(946684799L);
    FF_DATEFORMAT = old;
    EXPECT_EQ(f.string(0), "20000101");
}

namespace {

// A program's own entry type: the children it reads, in the text or from a referenced
// file, are of its type.
class TaggedEntry : public FormFileEntry {
  public:
    using FormFileEntry::newentry;
    FormFileEntry* newentry(std::istream& is) override {
        auto* child = new TaggedEntry();
        FormFileEntry::newentry(child, -1);
        child->shallowRead(is);
        return child;
    }
};

// The names of the entries below `e` whose type is not TaggedEntry, and how many there are.
int countBelow(const FormFileEntry& e, std::string& untagged) {
    int n = 0;
    for (int i = 0; i < e.numberOfNodes(); ++i) {
        const FormFileEntry* c = e.entry(i);
        if (!dynamic_cast<const TaggedEntry*>(c)) untagged += c->name().str() + " ";
        n += 1 + countBelow(*c, untagged);
    }
    return n;
}

// A chain of `depth` entries "N" below a root "R".
std::unique_ptr<FormFileEntry> chain(int depth) {
    auto root = std::make_unique<FormFileEntry>("R", 0, 1);
    FormFileEntry* e = root.get();
    for (int i = 0; i < depth; ++i) e = e->newentry("N", nullptr);
    e->addvalue("bottom");
    return root;
}

}  // namespace

TEST(FormFileRead, DerivedEntryTypeMakesEveryChildOfItsTree) {
    const tvtest::ScratchDir dir;
    const std::string text = "(top (a (b x (c))) (ref %%formFile " +
                             dir.write("sub.cfg", "(inner 1 (deeper 2))") + ") (d))";
    TaggedEntry top;
    std::istringstream is(text);
    SinkCapture sink;
    EXPECT_EQ(top.readStream(is), 1) << sink.all();
    std::string untagged;
    EXPECT_EQ(countBelow(top, untagged), 7);
    EXPECT_EQ(untagged, "");
    ASSERT_NE(top.namedentry("ref.inner.deeper", 0), nullptr);

    // The string form and too deep a text go the same way.
    TaggedEntry fromString;
    EXPECT_EQ(fromString.readFromString("(s (t (u)))"), 1);
    EXPECT_EQ(countBelow(fromString, untagged), 2);
    EXPECT_EQ(untagged, "");
    FormFileEntry::nestingLimit(100);
    TaggedEntry deep;
    EXPECT_EQ(deep.readFromString((std::string(200, '(') + std::string(200, ')')).c_str()), 0);
    FormFileEntry::nestingLimit(1000);
    EXPECT_NE(sink.all().find("nesting deeper than 100 levels"), std::string::npos);
}

TEST(FormFileStructure, AVeryDeepTreeIsWrittenCopiedAndDestroyedWithoutRecursion) {
    const int depth = 200000;
    auto root = chain(depth);
    std::string expected = "(R";
    for (int i = 0; i < depth; ++i) expected += " (N";
    expected += " bottom" + std::string(static_cast<size_t>(depth) + 1, ')');
    EXPECT_EQ(root->writeToString("").str(), expected);
    std::ostringstream os;
    root->write(os, "", 0);
    EXPECT_EQ(os.str(), expected);

    FormFileEntry copy(*root);
    FormFileEntry assigned;
    assigned = *root;
    for (const FormFileEntry* tree : {&copy, &assigned}) {
        int levels = 0;
        const FormFileEntry* e = tree;
        for (; e->numberOfNodes() == 1; e = e->entry(0)) ++levels;
        EXPECT_EQ(levels, depth);
        EXPECT_EQ(valuesOf(*e), std::vector<std::string>{"bottom"});
    }
    root.reset();
}
