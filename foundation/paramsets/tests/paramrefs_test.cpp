#include "paramsets/paramrefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::entry;
using tvtest::ScratchDir;
using tvtest::writeText;
using tvtest::written;

namespace {

// An entry with one value, built without the form-file reader so that backslashes and
// quotes stay as written.
std::unique_ptr<FormFileEntry> command(const char* label, const char* text) {
    auto e = std::make_unique<FormFileEntry>(label, 1, 0);
    e->addvalue(text);
    return e;
}

std::vector<std::string> children(const FormFileEntry& e) {
    std::vector<std::string> out;
    for (int i = 0; i < e.numberOfNodes(); ++i) {
        std::string c = e.entry(i)->name().str() + ":";
        for (int j = 0; j < e.entry(i)->numberOfStrings(); ++j)
            c += "[" + e.entry(i)->string(j).str() + "]";
        out.push_back(c);
    }
    return out;
}

class ReferenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set.setParameterFromString("Paths.In", "/data", 0, 1);
        set.setParameterFromString("Loop", "again $Loop", 0, 1);
        set.setParameterFromString("Quote", "it's a; rm -rf /", 0, 1);
        set.createParameter("REAL", "Ratio", 0)->valueFromString("0.25", 0);
        set.createParameter("TIME SLICE", "Window", 0)
            ->valueFromString("00:00:00 (3/24) .. 00:00:00 (5/24)", 0);
        GlobalCurrentConfig = &set;
    }
    void TearDown() override { GlobalCurrentConfig = nullptr; }
    CVConfiguration set{RWEString("refs")};
};

}  // namespace

TEST_F(ReferenceTest, ExpansionSplitsTheTextAndConstructionFillsItIn) {
    auto e = command("SYSTEM", "cp $Paths.In /tmp");
    CU::expandParameters(*e, 1, "STRING");
    EXPECT_EQ(e->numberOfStrings(), 0);
    EXPECT_EQ(children(*e),
              (std::vector<std::string>{"STRING:[cp ]", "PARAMETER:[Paths.In]", "STRING:[ /tmp]"}));
    EXPECT_EQ(CU::constructString(*e, 0, nullptr), "cp /data /tmp");
    // A changed value takes effect without expanding again.
    set.setParameterFromString("Paths.In", "/new", 0, 0);
    EXPECT_EQ(CU::constructString(*e, 0, &set), "cp /new /tmp");
}

TEST_F(ReferenceTest, ReferencesAtTheStartAndEndedByQuotesOrParentheses) {
    auto e = command("X", "$Paths.In'x'$Ratio)(y");
    CU::expandParameters(*e, 1, "STRING");
    EXPECT_EQ(children(*e), (std::vector<std::string>{"PARAMETER:[Paths.In]", "STRING:['x']",
                                                      "PARAMETER:[Ratio]", "STRING:[)(y]"}));
    EXPECT_EQ(CU::constructString(*e, 0, nullptr), "/data'x'0.25)(y");
}

TEST_F(ReferenceTest, EscapedReferencesStayText) {
    auto e = command("X", "echo \\$HOME $Paths.In");
    EXPECT_EQ(CU::isParameter(e->string(0)), 0);
    EXPECT_EQ(CU::isParameter("echo $HOME"), 1);
    CU::expandParameters(*e, 1, "STRING");
    EXPECT_EQ(children(*e),
              (std::vector<std::string>{"STRING:[echo \\$HOME ]", "PARAMETER:[Paths.In]"}));
    EXPECT_EQ(CU::constructString(*e, 0, nullptr), "echo $HOME /data");
    EXPECT_EQ(CU::unquoteString("a\\\\b\\$c", 1), "a\\b$c");
    EXPECT_EQ(CU::unquoteString("a\\b", 0), "a\\b");
}

TEST_F(ReferenceTest, UnresolvedReferencesKeepTheMarkerAndReportIt) {
    auto e = command("X", "run $Missing now");
    CU::expandParameters(*e, 1, "STRING");
    e->newentry("PARAMETER", nullptr);
    int resolved = 1;
    EXPECT_EQ(CU::constructString(*e, 0, nullptr, CU::plainValues, resolved),
              "run XXX parameter Missing unset XXX nowXXX PARAMETER substitution failed XXX");
    EXPECT_EQ(resolved, 0);
    auto ok = command("X", "ls $Paths.In");
    CU::expandParameters(*ok, 1, "STRING");
    CU::constructString(*ok, 0, nullptr, CU::plainValues, resolved);
    EXPECT_EQ(resolved, 1);

    GlobalCurrentConfig = nullptr;
    EXPECT_EQ(CU::constructString(*ok, 0, nullptr, CU::plainValues, resolved),
              "ls XXX PARAMETER substitution failed XXX");
    EXPECT_EQ(resolved, 0);
}

TEST_F(ReferenceTest, ShellWordsQuoteEveryValue) {
    auto e = command("SYSTEM", "echo $Quote $Missing");
    CU::expandParameters(*e, 1, "STRING");
    int resolved = 1;
    EXPECT_EQ(CU::constructString(*e, 0, nullptr, CU::shellWords, resolved),
              "echo 'it'\\''s a; rm -rf /' 'XXX parameter Missing unset XXX'");
    EXPECT_EQ(resolved, 0);
    EXPECT_EQ(CU::constructString(*e, 0, nullptr),
              "echo it's a; rm -rf / XXX parameter Missing unset XXX");
}

TEST_F(ReferenceTest, SubstitutionIsOnePassSoSelfReferencesEnd) {
    RWEString out;
    EXPECT_EQ(CU::getParameterValue("x $Loop y", out), 1);
    EXPECT_EQ(out, "x again $Loop y");
    EXPECT_EQ(CU::substituteParameters("$Loop$Loop", &set), "again $Loopagain $Loop");
    auto e = command("X", "$Loop");
    CU::expandParameters(*e, 1, "STRING");
    EXPECT_EQ(CU::constructString(*e, 0, nullptr), "again $Loop");
}

TEST_F(ReferenceTest, GetParameterValueReportsNamesItCannotResolve) {
    RWEString out = "untouched";
    EXPECT_EQ(CU::getParameterValue("a=$Paths.In b=$Missing c=$Window:end", out), 0);
    EXPECT_EQ(out, "a=/data b= c=5");
    EXPECT_EQ(CU::substituteParameters("b=$Missing", &set), "b=");
    EXPECT_EQ(CU::substituteParameters("b=$Missing", nullptr), "b=$Missing");
    GlobalCurrentConfig = nullptr;
    out = "untouched";
    EXPECT_EQ(CU::getParameterValue("$Paths.In", out), 0);
    EXPECT_EQ(out, "untouched");
}

TEST_F(ReferenceTest, FormatChildrenGoToTheParameter) {
    auto e = std::make_unique<FormFileEntry>("X", 0, 2);
    e->newentry("PARAMETER", "Ratio")->newentry("FORMAT", "%.1f");
    e->newentry("PARAMETER", "Ratio")->newentry("FORMAT", "%s%n");
    EXPECT_EQ(CU::constructString(*e, 0, nullptr), "0.20.25");
}

TEST_F(ReferenceTest, FilesAreInsertedWhole) {
    ScratchDir dir{ScratchDir::Enter};
    writeText(dir.file("part.txt"), "line 1\nline 2\n");
    auto e = std::make_unique<FormFileEntry>("X", 1, 2);
    e->addvalue("head:");
    e->newentry("FILE", dir.file("part.txt").c_str());
    e->newentry("FILE", dir.file("none.txt").c_str());
    int resolved = 1;
    EXPECT_EQ(CU::constructString(*e, 1, nullptr, CU::plainValues, resolved),
              "head:line 1\nline 2\nXXX File \"" + dir.file("none.txt") + "\" not found XXX");
    EXPECT_EQ(resolved, 0);
}

TEST_F(ReferenceTest, ParametersInEntryDropsQualifiersAndDuplicates) {
    auto e = std::make_unique<FormFileEntry>();
    e->readFromString(
        "(X (PARAMETER Window:start) (STRING t) (PARAMETER Window:end)"
        " (SUB (PARAMETER Paths.In)) (STRING (PARAMETER Hidden)))");
    RWOrdered names;
    EXPECT_EQ(CU::parametersInEntry(names, *e, nullptr), 2);
    ASSERT_EQ(names.entries(), 2u);
    EXPECT_EQ(*static_cast<RWCollectableString*>(names.at(0)), "Window");
    EXPECT_EQ(*static_cast<RWCollectableString*>(names.at(1)), "Paths.In");
    names.clearAndDestroy();
}

TEST_F(ReferenceTest, EntriesAreSubstitutedInPlace) {
    auto e = std::make_unique<FormFileEntry>();
    e->readFromString("($Paths.In a$Ratio (child $Paths.In (grand $Paths.In)))");
    EXPECT_EQ(CU::expandFFEParameters(*e, 0, 0), 1);
    EXPECT_EQ(e->writeToString("").str(), "(/data a0.25 (child /data (grand $Paths.In)))");
    EXPECT_EQ(CU::expandFFEParameters(*e, 1, 0), 1);
    EXPECT_EQ(e->writeToString("").str(), "(/data a0.25 (child /data (grand /data)))");
    auto missing = command("X", "$Missing");
    EXPECT_EQ(CU::expandFFEParameters(*missing, 1, 0), 0);
}
