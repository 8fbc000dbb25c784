// The function table's life in a process of its own: no look-up before the first build or
// after tidy, and the build's trace of every registration in the documented order.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formula/functionnode.h"
#include "testing/capture.h"
#include "tracelog/trace.h"

namespace {

const std::string kNotInitialised = "Internal Expression Error: FunctionTable not initialised\n";

// What findFunction writes to standard output, and whether it found the name.
std::pair<bool, std::string> lookUp(const char* name) {
    tvtest::CaptureStdout out;
    const bool found = CvExpFunctionTable::findFunction(name) != nullptr;
    return {found, out.take()};
}

// The keys of the "Adding: key, group, ..." lines of a trace text, in order, with groups.
struct Added {
    std::string key;
    std::string group;
};
std::vector<Added> additions(const std::string& trace) {
    std::vector<Added> out;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("Adding: ");
        if (at == std::string::npos) continue;
        EXPECT_NE(line.find("CvExpFunctionTable::addUnsafe"), std::string::npos) << line;
        const size_t keyEnd = line.find(", ", at);
        const size_t groupEnd = line.find(", ", keyEnd + 2);
        out.push_back(
            {line.substr(at + 8, keyEnd - at - 8), line.substr(keyEnd + 2, groupEnd - keyEnd - 2)});
    }
    return out;
}

// Runs first: nothing in this program has built the table yet.
TEST(FunctionTableBuild, LookUpsBeforeTheFirstBuildAndAfterTidyFindNothing) {
    EXPECT_EQ(lookUp("abs"), std::make_pair(false, kNotInitialised));
    EXPECT_TRUE(CvExpFunctionTable::functionTable().empty());

    CvEnvironment("CV_TRACE_FUNCTIONTABLE").putEnv("1");
    std::string trace;
    {
        tvtest::CaptureStderr lines;
        { CvExpFunctionTable table; }
        trace = lines.take();
    }
    CvEnvironment("CV_TRACE_FUNCTIONTABLE").putEnv(nullptr);

    // One line per built-in function, in registration order: the groups one after the
    // other as documented, except that vector and coalesce (System) follow vcount.
    const std::vector<Added> added = additions(trace);
    ASSERT_EQ(added.size(), 146u) << trace;
    EXPECT_EQ(CvExpFunctionTable::functionTable().size(), 146u);
    std::vector<std::string> groups;
    std::set<std::string> keys;
    for (const Added& a : added) {
        keys.insert(a.key);
        if (a.key == "vector" || a.key == "coalesce") continue;
        if (groups.empty() || groups.back() != a.group) groups.push_back(a.group);
    }
    EXPECT_EQ(keys.size(), 146u);
    EXPECT_EQ(groups, (std::vector<std::string>{
                          "System", "Math", "Trig", "String", "Package", "Geometry", "Traffic",
                          "Date", "Time", "Hexadecimal conversion", "Octal conversion",
                          "Bitwise AND operation", "Bitwise OR operation", "Bitwise XOR operation",
                          "Bitwise NOT operation", "Random number 0 <= x <= 1"}));
    const auto position = [&](const std::string& key) {
        for (size_t i = 0; i < added.size(); ++i)
            if (added[i].key == key) return static_cast<int>(i);
        return -1;
    };
    EXPECT_EQ(position("isNull"), 0);
    EXPECT_EQ(position("vector"), position("vcount") + 1);
    EXPECT_EQ(position("coalesce"), position("vcount") + 2);
    EXPECT_EQ(position("bridge"), position("vcount") + 3);
    EXPECT_EQ(position("gos") + 23, position("KaufmanMaxPB"));
    EXPECT_EQ(position("randPoisson"), 145);
    // The set is keyed in upper case.
    EXPECT_EQ(CvExpFunctionTable::functionTable().count("nullInt"), 0u);
    EXPECT_EQ(CvExpFunctionTable::functionTable().count("NULLINT"), 1u);
    EXPECT_EQ(CvExpFunctionTable::functionTable().count("MOTCDMATIMEDIFFERENCE"), 1u);

    EXPECT_EQ(lookUp("abs"), std::make_pair(true, std::string()));
    CvExpFunctionTable::tidy();
    EXPECT_EQ(lookUp("abs"), std::make_pair(false, kNotInitialised));
    EXPECT_TRUE(CvExpFunctionTable::functionTable().empty());
    { CvExpFunctionTable table; }  // built again, without a trace now
    EXPECT_EQ(lookUp("ABS"), std::make_pair(true, std::string()));
}

}  // namespace
