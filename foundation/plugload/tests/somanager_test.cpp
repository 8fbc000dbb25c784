#include "plugload/somanager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/resizehash.h"
#include "paramsets/configmanager.h"
#include "plugload/plugin.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "testplug.h"

using tvtest::readText;
using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

// The test plug-ins in the plug-in folder, their registry calls logged, and a fresh
// manager for every test.
class SOManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("CV_PLUGIN_DIR", TEST_PLUGIN_DIR, 1);
        setenv("TESTPLUG_LOG", dir.file("calls.log").c_str(), 1);
    }
    void TearDown() override {
        SOManager::instanceCleanup();
        unsetenv("CV_PLUGIN_DIR");
        unsetenv("TESTPLUG_LOG");
    }
    std::string calls() const { return readText(dir.file("calls.log")); }

    ScratchDir dir{ScratchDir::Enter};
    SOManager& so = SOManager::instance();
};

int pluginOf(SOCreator* c) {
    std::unique_ptr<TestPlugObject> made(static_cast<TestPlugObject*>(c->create()));
    return made->plugin * 10 + made->creator;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

TEST_F(SOManagerTest, LibraryLoadedOnceForSeveralCreations) {
    SOCreator* first = so.creator("testplug");
    SOCreator* second = so.creator("testplug");
    EXPECT_EQ(first, second);
    EXPECT_EQ(pluginOf(first), 11);
    EXPECT_EQ(pluginOf(second), 11);
    EXPECT_EQ(so.loadLibrary("testplug.so.1"), 1);
    EXPECT_EQ(calls(), "testplug registry\n");

    EXPECT_EQ(so.unloadLibByKey("testplug"), 1);
    EXPECT_EQ(calls(), "testplug registry\ntestplug unregistry\n");
    EXPECT_EQ(so.findCreator("testplug"), nullptr);
    EXPECT_EQ(so.unloadLibByKey("testplug"), 1);  // not loaded any more: nothing happens
    EXPECT_EQ(calls(), "testplug registry\ntestplug unregistry\n");
}

TEST_F(SOManagerTest, CreatorsOfSeveralPluginsUnderOneKey) {
    EXPECT_EQ(pluginOf(so.creator("testpeer")), 21);
    RWOrdered out;
    so.creators("testplug", out);
    ASSERT_EQ(out.entries(), 2u);
    EXPECT_EQ(pluginOf(static_cast<SOCreator*>(out[0])), 22);
    EXPECT_EQ(pluginOf(static_cast<SOCreator*>(out[1])), 11);

    so.tidy();
    EXPECT_EQ(calls(),
              "testpeer registry\ntestplug registry\n"
              "testpeer unregistry\ntestplug unregistry\n");
    EXPECT_EQ(so.findCreator("testplug"), nullptr);
    EXPECT_EQ(so.findCreator("testpeer"), nullptr);
}

TEST_F(SOManagerTest, FailuresAndRefusedKeys) {
    EXPECT_TRUE(startsWith(tvtest::messageOf([&] { so.creator("nope"); }),
                           "Cannot open library nope.so.1: "));

    // Without registry the library stays recorded; then no creator comes of it.
    EXPECT_TRUE(startsWith(tvtest::messageOf([&] { so.creator("noreg"); }),
                           "Cannot find symbol 'registry' in library noreg.so.1. "));
    EXPECT_EQ(so.loadLibrary("noreg.so.1"), 1);
    EXPECT_EQ(tvtest::messageOf([&] { so.creator("noreg"); }), "noreg creation failed");
    RWOrdered none;
    EXPECT_EQ(tvtest::messageOf([&] { so.creators("noreg", none); }), "noreg creation failed");

    EXPECT_EQ(tvtest::messageOf([&] { so.loadLibrary(""); }), "Library name is null.");
    EXPECT_EQ(tvtest::messageOf([&] { so.unloadLibrary(""); }), "library name is null\n");
    EXPECT_EQ(so.unloadLibrary("never.so.1"), 1);

    // A key or library name never reaches the dynamic loader as a path.
    for (const char* key : {"../testplugins/testplug", "/tmp/x", "a.b", "", "a b"})
        EXPECT_TRUE(
            startsWith(tvtest::messageOf([&] { so.creator(key); }), "Invalid plug-in key '"))
            << key;
    const std::string path = std::string(TEST_PLUGIN_DIR) + "/testplug.so.1";
    EXPECT_TRUE(startsWith(tvtest::messageOf([&] { so.loadLibrary(path.c_str()); }),
                           "Invalid library name " + path));
    EXPECT_EQ(calls(), "");
}

TEST_F(SOManagerTest, TidyPassesOverALibraryThatCannotBeUnloaded) {
    so.creator("testplug");
    tvtest::messageOf([&] { so.loadLibByKey("noreg"); });
    EXPECT_TRUE(startsWith(tvtest::messageOf([&] { so.unloadLibrary("noreg.so.1"); }),
                           "Cannot find symbol 'unregistry' in library noreg.so.1\n"));
    EXPECT_EQ(so.loadLibrary("noreg.so.1"), 1);  // still recorded

    tvtest::CaptureStderr err;
    so.tidy();
    EXPECT_NE(err.text().find("SOManager::tidy()"), std::string::npos);
    EXPECT_NE(err.text().find("Cannot find symbol 'unregistry' in library noreg.so.1"),
              std::string::npos);
    EXPECT_EQ(calls(), "testplug registry\ntestplug unregistry\n");
    EXPECT_EQ(so.findCreator("testplug"), nullptr);
    // The manager stays usable after tidy().
    EXPECT_EQ(pluginOf(so.creator("testplug")), 11);
}

TEST_F(SOManagerTest, PluginsAreFoundInThePluginFolderOnly) {
    unsetenv("CV_PLUGIN_DIR");
    EXPECT_TRUE(startsWith(tvtest::messageOf([&] { so.creator("testplug"); }),
                           "Cannot open library testplug.so.1: "));
    setenv("CV_PLUGIN_DIR", TEST_PLUGIN_DIR "/", 1);
    EXPECT_EQ(pluginOf(so.creator("testplug")), 11);
}

TEST_F(SOManagerTest, TraceLinesFollowTraceAll) {
    writeText(dir.file("sets.cfg"),
              "(CONFIGURATIONS (DEFAULT on) (CONFIGURATION on (VALUES (Trace (REAL All 1))))"
              " (CONFIGURATION off (VALUES (Trace (REAL All 0)))))");
    ConfigurationManager manager;
    ASSERT_EQ(manager.readFile(dir.file("sets.cfg").c_str(), 1), 1);
    tvtest::CaptureStderr err;
    so.creator("testplug");
    const std::string lines = err.text();
    for (const char* text :
         {"testplug.so.1 loaded", "testplug.so.1 registered", "testplug created"})
        EXPECT_NE(lines.find(text), std::string::npos) << text;
    manager.currentConfiguration("off", 1);
    err.take();
    so.creator("testplug");
    EXPECT_EQ(err.text(), "");
}

TEST_F(SOManagerTest, GetMapEntryFindsTheFirstEntryOfAKey) {
    RWEResizeHashTable table(61, 2);
    struct Nothing : SOCreator {
        void* create() override { return nullptr; }
    };
    auto* first = new MapEntry("k", new Nothing);
    table.insert(first);
    table.insert(new MapEntry("k", new Nothing));
    EXPECT_EQ(getMapEntry("k", table), first);
    EXPECT_EQ(getMapEntry("other", table), nullptr);
    table.clearAndDestroy();
}

// At process exit the plug-ins stay loaded: other threads may still be running their code.
TEST_F(SOManagerTest, ExitLeavesPluginsLoaded) {
    EXPECT_EXIT(
        {
            SOManager::instance().creator("testplug");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(calls(), "testplug registry\n");
}
