#include "paramsets/parameternotify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "paramsets/tracelevel.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

// Made before main, like the trace levels of the system's classes.
int staticLevel = 0;
IntParameterNotify staticNotify(staticLevel, "Trace.All", "Trace.Config");
// The same switch as a trace level, one of two areas, the area's own parameter only, and
// as an on/off switch.
ParameterTraceLevel areaLevel("Trace.Config");
ParameterTraceLevel twoAreasLevel("Trace.Missing", "Trace.Config");
ParameterTraceLevel ownLevel(TraceParameters{"Trace.Config"});
ParameterTraceSwitch areaSwitch("Trace.Config");

const char* const kSets =
    "(CONFIGURATIONS (DEFAULT both)"
    " (CONFIGURATION both (VALUES (Trace (REAL All 2) (REAL Config 5))))"
    " (CONFIGURATION yes (VALUES (Trace (STRING All yes))))"
    " (CONFIGURATION zero (VALUES (Trace (STRING All 0) (STRING Config no))))"
    " (CONFIGURATION negative (VALUES (Trace (REAL All -3))))"
    " (CONFIGURATION none (VALUES (Other (STRING x 1))))"
    " (CONFIGURATION derived (REDEFINES both)"
    "  (VALUES (\"TIME SLICE\" Window \"00:00:00 (3/24) .. 00:00:00 (5/24)\"))))";

class Recorder : public ParameterUser {
  public:
    void parameterChanged(Parameter* p) override { seen.push_back(p->fullName().str()); }
    std::vector<std::string> seen;
};

// The sets above, read by a manager made in the test (trace lines they switch on are
// kept away from the test output).
class NotifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeText(dir.file("sets.cfg"), kSets);
        manager = std::make_unique<ConfigurationManager>();
        ASSERT_EQ(manager->readFile(dir.file("sets.cfg").c_str(), 1), 1);
    }
    void TearDown() override { manager.reset(); }
    CVConfiguration* set(const char* name) { return manager->configuration(name); }
    void select(const char* name) { manager->currentConfiguration(name, 1); }

    tvtest::CaptureStdout quiet;
    ScratchDir dir{ScratchDir::Enter};
    std::unique_ptr<ConfigurationManager> manager;
};

}  // namespace

TEST_F(NotifyTest, TraceLevelFollowsLoadsAndSwitches) {
    EXPECT_EQ(staticLevel, 5);
    const struct {
        const char* set;
        int level;
    } cases[] = {{"yes", 1},      {"zero", 0}, {"both", 5},
                 {"negative", 0}, {"none", 0}, {"derived", 5}};
    for (const auto& c : cases) {
        select(c.set);
        EXPECT_EQ(staticLevel, c.level) << c.set;
    }
}

// A trace level reads as the notifier it binds; without Trace.All a set that lacks the
// area's parameter keeps the level. A switch is on for any set value but "0" and "no",
// a negative one included.
TEST_F(NotifyTest, TraceLevelsBindAllAndTheirAreas) {
    const struct {
        const char* set;
        int area, own, on;
    } cases[] = {{"both", 5, 5, 1},
                 {"yes", 1, 5, 1},
                 {"zero", 0, 0, 0},
                 {"negative", 0, 0, 1},
                 {"derived", 5, 5, 1}};
    for (const auto& c : cases) {
        select(c.set);
        EXPECT_EQ(areaLevel.level(), c.area) << c.set;
        EXPECT_EQ(twoAreasLevel.level(), c.area) << c.set;
        EXPECT_EQ(areaLevel.on(), c.area != 0) << c.set;
        EXPECT_EQ(ownLevel.level(), c.own) << c.set;
        EXPECT_EQ(areaSwitch.level(), c.on) << c.set;
    }
}

TEST_F(NotifyTest, SetWithoutTheParametersKeepsTheLevel) {
    select("none");
    EXPECT_EQ(staticLevel, 5);
}

TEST_F(NotifyTest, EditsReachTheLevelWithoutReload) {
    select("derived");
    Parameter* all = GlobalCurrentConfig->parameter("Trace.All", 0, 1);
    all->valueFromString("9", 1);
    EXPECT_EQ(staticLevel, 9);
    // Overriding in the derived set watches the new parameter from then on.
    GlobalCurrentConfig->setParameterFromString("Trace.Config", "11", 1, 0);
    EXPECT_EQ(staticLevel, 11);
    GlobalCurrentConfig->parameter("Trace.Config", 0, 1)->valueFromString("12", 1);
    EXPECT_EQ(staticLevel, 12);
}

// A switch read on other threads while one thread edits the parameter: the readers see
// only values that were stored, and the last edit in the end.
TEST_F(NotifyTest, SwitchesAreReadOnOtherThreadsWhileEdited) {
    select("both");
    Parameter* all = GlobalCurrentConfig->parameter("Trace.All", 0, 1);
    ASSERT_NE(all, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!done.load()) {
                const int v = ParameterNotify::current(staticLevel);
                if (v != 5 && (v < 6 || v > 205)) odd.fetch_add(1);
            }
        });
    for (int v = 6; v <= 205; ++v) all->valueFromString(std::to_string(v).c_str(), 1);
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(ParameterNotify::current(staticLevel), 205);
}

TEST_F(NotifyTest, BooleanIsTheOrOfTheTexts) {
    int on = 0;
    BooleanParameterNotify flag(on, "Trace.All", "Trace.Config");
    set("zero")->setParameterFromString("Trace.Config", "yes", 1, 0);
    select("zero");
    EXPECT_EQ(on, 1);
    set("zero")->setParameterFromString("Trace.Config", "NO", 1, 0);
    EXPECT_EQ(on, 0);
}

TEST_F(NotifyTest, QualifierSelectsTheTextForm) {
    int end = 0;
    IntParameterNotify window(end, "Window:end");
    select("derived");
    EXPECT_EQ(end, 5);
}

TEST_F(NotifyTest, UserHearsOfTheParameterThatWon) {
    int level = 0;
    Recorder recorder;
    IntParameterNotify n(level, "Trace.All", "Trace.Config", nullptr, &recorder);
    EXPECT_EQ(level, 0);  // made after the manager: read on the next notification
    select("yes");
    EXPECT_EQ(level, 1);
    select("both");
    EXPECT_EQ(level, 5);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Trace.All", "Trace.Config"}));

    Recorder first;
    ParameterNotify plain("Missing", "Trace.Config", nullptr, &first);
    select("yes");
    select("both");
    EXPECT_EQ(first.seen, (std::vector<std::string>{"Trace.Config"}));
}

TEST_F(NotifyTest, TextValues) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"7", 7},   {"-3", -3}, {"", 0},    {"no", 0}, {"NO", 0},
                 {"yes", 1}, {"0.5", 1}, {" 0 ", 0}, {"00", 0}, {"99999999999", 2147483647}};
    for (const auto& c : cases) EXPECT_EQ(IntParameterNotify::textValue(c.text), c.value) << c.text;
}

TEST(NotifyLifecycle, ManagerGoneLeavesNotifiersIdle) {
    int level = 0;
    IntParameterNotify n(level, "Trace.All");
    {
        ConfigurationManager manager;
        auto set = std::make_unique<CVConfiguration>(RWEString("s"));
        set->setParameterFromString("Trace.All", "4", 0, 1);
        CVConfiguration* s = manager.addConfiguration(set.release(), 1);
        manager.currentConfiguration(s, 1);
        EXPECT_EQ(level, 4);
        EXPECT_EQ(n.configuration(), s);
    }
    EXPECT_EQ(level, 4);
    EXPECT_EQ(n.configuration(), nullptr);
    EXPECT_EQ(n.modelCount(), 0);
}
