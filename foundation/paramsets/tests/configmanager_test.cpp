#include "paramsets/configmanager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "paramsets/parameterlist.h"
#include "paramsets/parameternotify.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::ChangeCounter;
using tvtest::readText;
using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

// A base set, a set that redefines it (and comes first in the file), a REAL with a
// RANGE whose value lies outside it, and a DEFAULT.
const char* const kExample = R"cfg((CONFIGURATIONS
  (DEFAULT ops)
  (CONFIGURATION ops
    (REDEFINES base)
    (VALUES
      (STRING Title Report)
      (limits
        (REAL Ratio 1.5 (RANGE (LOW 0) (HIGH 1))))))
  (CONFIGURATION base
    (VALUES
      (STRING Title "Base report" (DESCRIPTION The report title) (EDITABLE NO))
      (REAL Scale 2.5)
      ("TIME SLICE" Busy "00:00:00 (9/24) .. 00:00:00 (17/24)")
      (limits (REAL Ratio 0.5 (RANGE (LOW 0) (HIGH 1))) (STRING Unit pct)))))
)cfg";

std::string dump(ConfigurationManager& m) {
    std::unique_ptr<FormFileEntry> e(m.formFileEntry(1));
    return e->writeToString("  ").str();
}

// Reads a parameter-set text through a file; the messages on cerr and cout are kept.
struct Loaded {
    explicit Loaded(const std::string& text) {
        writeText(dir.file("sets.cfg"), text);
        tvtest::CaptureStderr e;
        tvtest::CaptureStdout o;
        result = manager.readFile(dir.file("sets.cfg").c_str(), 1);
        err = e.text();
        out = o.text();
    }
    ScratchDir dir{ScratchDir::Enter};
    ConfigurationManager manager;
    int result = 0;
    std::string err, out;
};

// An editor of a flat list: it reads every parameter shown whenever it hears of a change.
class FlatListReader : public RWEModelClient {
  public:
    FlatListReader(ParameterList& list, int& reads) : list_(&list), reads_(reads) {
        registerWith(list_);
    }
    void updateFrom(RWEModel* model, RWEModelChangeType type) override {
        readAll(*list_);
        if (type == DESTROYING) list_ = nullptr;
        RWEModelClient::updateFrom(model, type);
    }
    ParameterList& list() { return *list_; }

  private:
    void readAll(ParameterList& list) {
        for (int i = 0; i < list.parameterCount(); ++i)
            reads_ += !list.parameter(i)->name().isNull();
        for (int i = 0; i < list.subListCount(); ++i) readAll(*list.subList(i));
    }
    ParameterList* list_;
    int& reads_;
};

}  // namespace

TEST(ConfigurationManagerTest, ExampleFileIsReadDumpedWrittenAndReadBackIdentically) {
    ScratchDir dir{ScratchDir::Enter};
    writeText(dir.file("in.cfg"), kExample);
    std::string first;
    {
        ConfigurationManager m;
        tvtest::CaptureStderr err;
        ASSERT_EQ(m.readFile(dir.file("in.cfg").c_str(), 1), 1);
        EXPECT_EQ(err.text(), "");
        ASSERT_EQ(m.configurationCount(), 2);
        EXPECT_EQ(m.configuration(0)->name(), "base");
        CVConfiguration* ops = m.currentConfiguration();
        ASSERT_EQ(ops, m.configuration("ops"));
        EXPECT_EQ(GlobalCurrentConfig, ops);
        EXPECT_EQ(ops->baseConfig(), m.configuration("base"));
        EXPECT_EQ(ops->parameterValueAsDouble("limits.Ratio"), 1.0);  // clamped
        EXPECT_EQ(ops->parameterValueAsString("Title"), "Report");
        EXPECT_EQ(ops->parameterValueAsString("limits.Unit"), "pct");
        EXPECT_EQ(ops->parameterValueAsString("Busy:end"), "17");
        first = dump(m);
        ASSERT_EQ(m.writeFile(dir.file("out.cfg").c_str()), 1);
        EXPECT_EQ(m.topLevelFile(), dir.file("out.cfg"));
        EXPECT_EQ(ops->sourceFile(), dir.file("out.cfg"));
    }
    EXPECT_EQ(GlobalConfigManager, nullptr);
    EXPECT_EQ(GlobalCurrentConfig, nullptr);
    ConfigurationManager again;
    tvtest::CaptureStderr err;
    ASSERT_EQ(again.readFile(dir.file("out.cfg").c_str(), 1), 1);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(dump(again), first);
    EXPECT_EQ(again.currentConfiguration()->name(), "ops");
    EXPECT_EQ(again.configuration("ops")->baseConfig(), again.configuration("base"));
    const std::string written = readText(dir.file("out.cfg"));
    ASSERT_EQ(again.writeFile(nullptr), 1);
    EXPECT_EQ(readText(dir.file("out.cfg")), written);
}

TEST(ConfigurationManagerTest, ErrorsAndWarningsWhileReading) {
    const struct {
        const char* text;
        int result;
        const char* err;
        const char* out;
    } cases[] = {
        {"(CONFIGURATIONS (DEFAULT a) (CONFIGURATION (VALUES)) (CONFIGURATION a))", 0,
         "ERROR: Parameter Set not named:\n        (CONFIGURATION\n          (VALUES)\n        )\n",
         ""},
        {"(CONFIGURATIONS (DEFAULT a) (CONFIGURATION a (REDEFINES zz)))", 1,
         "ERROR: Parameter Set \"a\" attempts to redefine Parameter Set \"zz\" which doesn't "
         "exist.\n",
         ""},
        {"(CONFIGURATIONS (DEFAULT a) (CONFIGURATION a (VALUES (STRING Title))))", 1,
         "Warning: Configuration Parameter subsection STRINGhas ignored strings after name.  "
         "Possible typo?\n        (STRING Title)\n",
         ""},
        {"(CONFIGURATIONS (DEFAULT a) (CONFIGURATION a (VALUES (STRNG Title x))))", 1,
         "Warning: Configuration Parameter subsection STRNGhas ignored strings after name.  "
         "Possible typo?\n        (STRNG Title x)\n",
         ""},
        {"(CONFIGURATIONS (OVERRIDES x) (DEFAULT a) (OVERRIDES y) (CONFIGURATION a))", 1, "",
         "Warning: OVERRIDES not supported...\n"},
        {"(CONFIGURATIONS (CONFIGURATION b) (CONFIGURATION a))", 1,
         "Warning: No default Parameter Set selected.\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Loaded loaded(c.text);
        EXPECT_EQ(loaded.result, c.result);
        EXPECT_EQ(loaded.err, c.err);
        EXPECT_EQ(loaded.out, c.out);
        ASSERT_NE(loaded.manager.currentConfiguration(), nullptr);
        EXPECT_EQ(loaded.manager.currentConfiguration()->name(), "a");
    }
}

TEST(ConfigurationManagerTest, UnreadableFileIsReportedAndChangesNothing) {
    Loaded loaded("(CONFIGURATIONS (DEFAULT a) (CONFIGURATION a))");
    const std::string missing = loaded.dir.file("missing.cfg");
    tvtest::CaptureStderr err;
    EXPECT_EQ(loaded.manager.readFile(missing.c_str(), 1), 0);
    EXPECT_EQ(err.text(), "Warning: Parameter Set file not readable (" + missing + ").\n");
    EXPECT_EQ(loaded.manager.configurationCount(), 1);
    EXPECT_EQ(loaded.manager.topLevelFile(), missing);

    Loaded empty("");
    EXPECT_EQ(empty.err, "Warning: No default Parameter Set selected.\n");
    EXPECT_EQ(empty.manager.currentConfiguration(), nullptr);
}

TEST(ConfigurationManagerTest, FileCutShortKeepsWhatWasReadAndSaysSo) {
    Loaded loaded(
        "(CONFIGURATIONS (DEFAULT a) (CONFIGURATION a (VALUES (STRING s 1)))"
        " (CONFIGURATION b (VALUES");
    EXPECT_EQ(loaded.result, 0);
    ASSERT_NE(loaded.manager.configuration("a"), nullptr);
    EXPECT_EQ(loaded.manager.configuration("a")->parameterValueAsString("s"), "1");
}

TEST(ConfigurationManagerTest, FileTheReaderRefusesIsAFailure) {
    // Nested past the reader's limit from the first character: no entry has a name.
    Loaded refused(std::string(2000, '(') + std::string(2000, ')'));
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.manager.configurationCount(), 0);
    // Nothing but a comment is no failure.
    Loaded comment("# no sets yet\n");
    EXPECT_EQ(comment.result, 1);
}

TEST(ConfigurationManagerTest, SetsOfOneNameAreMergedAndBasesMayComeLater) {
    Loaded loaded(
        "(CONFIGURATIONS (DEFAULT d)"
        " (CONFIGURATION d (REDEFINES b) (VALUES (STRING x first) (STRING y only)))"
        " (CONFIGURATION b (VALUES (STRING z base)))"
        " (CONFIGURATION d (VALUES (STRING x second))))");
    CVConfiguration* d = loaded.manager.configuration("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(loaded.manager.configurationCount(), 2);
    EXPECT_EQ(d->parameterValueAsString("x"), "second");
    EXPECT_EQ(d->parameterValueAsString("y"), "only");
    EXPECT_EQ(d->parameterValueAsString("z"), "base");
    EXPECT_EQ(d->parameterList().parameterCount(), 2);
}

TEST(ConfigurationManagerTest, ReadingADerivedSetAgainLeavesItsBaseAlone) {
    Loaded loaded(
        "(CONFIGURATIONS (DEFAULT d) (CONFIGURATION d (REDEFINES b))"
        " (CONFIGURATION b (VALUES (STRING x base))))");
    ConfigurationManager& m = loaded.manager;
    auto more = std::make_unique<FormFileEntry>();
    more->readFromString("(CONFIGURATIONS (CONFIGURATION d (VALUES (STRING x derived))))");
    m.readEntry(*more, 0, 0);
    EXPECT_EQ(m.configuration("b")->parameterValueAsString("x"), "base");
    EXPECT_EQ(m.configuration("d")->parameterValueAsString("x"), "derived");
}

TEST(ConfigurationManagerTest, CurrentSetSelection) {
    Loaded loaded("(CONFIGURATIONS (DEFAULT a) (CONFIGURATION a) (CONFIGURATION b))");
    ConfigurationManager& m = loaded.manager;
    ChangeCounter counter(m);
    CVConfiguration* a = m.configuration("a");
    EXPECT_EQ(m.currentConfiguration("nope", 1), a);
    EXPECT_EQ(GlobalCurrentConfig, a);
    GlobalCurrentConfig = nullptr;
    m.currentConfiguration(a, 0);
    EXPECT_EQ(GlobalCurrentConfig, a);
    EXPECT_EQ(counter.counts[CHANGED], 0);
    EXPECT_EQ(m.currentConfiguration("b", 1)->name(), "b");
    EXPECT_EQ(counter.counts[CHANGED], 1);
    std::unique_ptr<CVConfiguration> b(m.removeConfiguration(m.configuration("b"), 1));
    EXPECT_EQ(m.currentConfiguration(), a);
    EXPECT_EQ(GlobalCurrentConfig, a);
    EXPECT_EQ(counter.counts[CHANGED], 2);
    auto twin = std::make_unique<CVConfiguration>(RWEString("a"));
    EXPECT_EQ(m.addConfiguration(twin.get(), 1), nullptr);
}

TEST(ConfigurationManagerTest, OnlySetsOfTheTopLevelFileAreWritten) {
    Loaded loaded("(CONFIGURATIONS (DEFAULT a) (CONFIGURATION a (VALUES (STRING s 1))))");
    ConfigurationManager& m = loaded.manager;
    auto* other = new CVConfiguration(RWEString("elsewhere"), 0);
    other->name("other", 0);
    ASSERT_EQ(m.addConfiguration(other, 1), other);
    std::unique_ptr<CVConfiguration> made(m.newConfiguration("made", m.configuration("a"), 1));
    EXPECT_EQ(made->sourceFile(), m.topLevelFile());
    EXPECT_EQ(made->baseConfig(), m.configuration("a"));
    ASSERT_EQ(m.writeFile(nullptr), 1);
    const std::string text = readText(loaded.dir.file("sets.cfg"));
    EXPECT_EQ(text.find("other"), std::string::npos);
    EXPECT_NE(text.find("(CONFIGURATION a"), std::string::npos);
}

TEST(ConfigurationManagerTest, WritingReplacesTheFileWholeAndNeverInPlace) {
    Loaded loaded("(CONFIGURATIONS (DEFAULT a) (CONFIGURATION a (VALUES (STRING s 1))))");
    const std::string path = loaded.dir.file("sets.cfg");
    const std::string before = readText(path);
    ASSERT_EQ(::link(path.c_str(), loaded.dir.file("old.cfg").c_str()), 0);
    loaded.manager.configuration("a")->setParameterFromString("s", "2", 1, 0);
    ASSERT_EQ(loaded.manager.writeFile(nullptr), 1);
    // A reader of the old file keeps the old text whole; the name holds the new text.
    EXPECT_EQ(readText(loaded.dir.file("old.cfg")), before);
    EXPECT_NE(readText(path).find("(STRING s 2)"), std::string::npos);

    const std::string blocked = loaded.dir.file("adir");
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    tvtest::CaptureStderr err;
    EXPECT_EQ(loaded.manager.writeFile(blocked.c_str()), 0);
    EXPECT_EQ(err.text(), "Warning: can't write to Parameter Set file \"" + blocked + "\".\n");
    EXPECT_EQ(loaded.manager.topLevelFile(), path);
}

TEST(ConfigurationManagerTest, SetsAreDestroyedSafelyWhateverTheirOrder) {
    // "a" is the base and goes first. "b" keeps a flat list of a's parameters, which an
    // editor watches and reads whenever it hears of a change; a notifier watches a
    // parameter that only "a" holds.
    int level = 0;
    IntParameterNotify notify(level, "Watch.Me");
    int reads = 0;
    std::unique_ptr<FlatListReader> editor;
    {
        Loaded loaded(
            "(CONFIGURATIONS (DEFAULT b) (CONFIGURATION b (REDEFINES a) (VALUES (STRING y 1)))"
            " (CONFIGURATION a (VALUES (Watch (STRING Me 3)) (STRING x 2))))");
        EXPECT_EQ(level, 3);
        editor =
            std::make_unique<FlatListReader>(*loaded.manager.configuration("b")->flatList(), reads);
        EXPECT_NE(editor->list().parameter("Watch.Me"), nullptr);
    }
    EXPECT_GT(reads, 0);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(notify.configuration(), nullptr);
}

TEST(ConfigurationManagerTest, ABaseDeletedByItsOwnerLeavesNoLinksBehind) {
    Loaded loaded(
        "(CONFIGURATIONS (DEFAULT b) (CONFIGURATION b (REDEFINES a))"
        " (CONFIGURATION a (VALUES (STRING x 2))))");
    ConfigurationManager& m = loaded.manager;
    CVConfiguration* b = m.configuration("b");
    ParameterList* flat = b->flatList();
    ASSERT_NE(flat->parameter("x"), nullptr);
    delete m.removeConfiguration(m.configuration("a"), 1);
    EXPECT_EQ(b->baseConfig(), nullptr);
    EXPECT_EQ(b->parameter("x", 0, 1), nullptr);
    EXPECT_EQ(b->flatList()->parameter("x"), nullptr);
}

TEST(ConfigurationManagerTest, SyntaxCheck) {
    auto good = std::make_unique<FormFileEntry>();
    good->readFromString(kExample);
    EXPECT_EQ(ConfigurationManager::checkSyntax(*good), 1);
    auto bad = std::make_unique<FormFileEntry>();
    bad->readFromString("(CONFIGURATIONS (DEFAULT a b))");
    tvtest::CaptureStderr err;
    EXPECT_EQ(ConfigurationManager::checkSyntax(*bad), 0);
    EXPECT_EQ(err.text().rfind("ERROR: in Parameter Sets syntax: ", 0), 0u);
    EXPECT_NE(err.text().find("\n        (DEFAULT a b)\n"), std::string::npos);
}

TEST(ConfigurationManagerTest, ManagerTracesFollowTheCurrentSet) {
    Loaded loaded(
        "(CONFIGURATIONS (DEFAULT quiet)"
        " (CONFIGURATION quiet (VALUES (Trace (REAL All 0))))"
        " (CONFIGURATION loud (VALUES (Trace (REAL Config 1)))))");
    ConfigurationManager& m = loaded.manager;
    tvtest::CaptureStdout out;
    m.currentConfiguration("nope", 1);
    EXPECT_EQ(out.text(), "");
    m.currentConfiguration("loud", 1);
    out.take();
    m.currentConfiguration("nope", 1);
    const std::string function = "ConfigurationManager::currentConfiguration(name)";
    EXPECT_EQ(out.text(),
              function + "| nope\n" + function + "| configuration name does not exist: nope\n");
}
