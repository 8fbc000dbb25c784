// Lookup definition files: the manager definition file with its SOURCE and DEFINITION
// elements, timeouts read as atoi reads them, the failure texts, the path expansion of the
// manager file only, and definitions from texts.
#include "lookups/lookupdefloader.h"

#include <gtest/gtest.h>

#include <string>

#include "lookups/lookupdef.h"
#include "lookups/lookupmanager.h"
#include "lookuptest.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

using namespace std::string_literals;

std::string managerFile(const std::string& sources) {
    return "<LOOKUPS>"s + sources + "</LOOKUPS>";
}

std::string definition(const std::string& name, const std::string& file,
                       const char* timeout = nullptr) {
    std::string out = "<DEFINITION Name=\""s + name + "\" Filename=\"" + file + "\"";
    if (timeout) out += std::string(" Timeout=\"") + timeout + "\"";
    return out + "/>";
}

CvGatewayLookupDef* gatewayDef(CvLookupManager& manager, const char* name) {
    return dynamic_cast<CvGatewayLookupDef*>(manager.findLookupDef(name));
}

TEST(LookupDefLoader, ManagerFileLoadsEveryDefinition) {
    tvtest::ScratchDir dir;
    dir.write("cells.xml", lktest::matchTable());
    dir.write("levels.xml", lktest::thresholdTable());
    dir.write("lk.xml", managerFile("<SOURCE Type=\"GATEWAY\">"s +
                                    definition("cellTab", dir.file("cells.xml"), "30s") +
                                    definition("thrTab", dir.file("levels.xml")) +
                                    "<OTHER Name=\"ignored\"/></SOURCE>"
                                    "<SOURCE Type=\"gateway\"/>"));
    CvLookupManager manager;
    CvGatewayLookupDefLoader loader(&manager);
    lktest::TraceOn on("CV_LOOKUP_DEF_LOADER_TRACE");
    tvtest::CaptureStderr trace;
    loader.loadFromLookupManagerDefFile(dir.file("lk.xml").c_str());
    const std::string lines = trace.take();
    ASSERT_EQ(manager.nLookupDefs(), 2);
    CvGatewayLookupDef* cells = gatewayDef(manager, "cellTab");
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->timeout(), 30);
    EXPECT_EQ(std::string(cells->fileName().data()), dir.file("cells.xml"));
    EXPECT_EQ(std::string(cells->definitionText().data()), lktest::matchTable());
    CvGatewayLookupDef* levels = gatewayDef(manager, "thrTab");
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(levels->timeout(), 0);
    EXPECT_EQ(std::string(levels->definitionText().data()), lktest::thresholdTable());
    EXPECT_NE(lines.find("loading def, def name: cellTab, file name: "s + dir.file("cells.xml") +
                         ", timeout: 30 (DEFINITION Timeout: 30s)"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("loading def, def name: thrTab, file name: "s + dir.file("levels.xml") +
                         ", timeout: 0 (DEFINITION Timeout: )"),
              std::string::npos)
        << lines;
}

TEST(LookupDefLoader, TimeoutReadAsAtoiReadsIt) {
    const struct {
        const char* text;
        int timeout;
    } cases[] = {{"30s", 30}, {"-1", -1}, {"abc", 0}, {" 7", 7}, {"+5x", 5}, {"", 0},
                 {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    tvtest::ScratchDir dir;
    dir.write("t.xml", "<x/>");
    for (const auto& c : cases) {
        dir.write("lk.xml",
                  managerFile("<SOURCE Type=\"Gateway\">"s +
                              definition("t", dir.file("t.xml"), c.text) + "</SOURCE>"));
        CvLookupManager manager;
        CvGatewayLookupDefLoader(&manager).loadFromLookupManagerDefFile(dir.file("lk.xml").c_str());
        ASSERT_NE(manager.findLookupDef("t"), nullptr) << c.text;
        EXPECT_EQ(manager.findLookupDef("t")->timeout(), c.timeout) << c.text;
    }
}

TEST(LookupDefLoader, FailuresKeepWhatWasLoadedBefore) {
    tvtest::ScratchDir dir;
    dir.write("cells.xml", lktest::matchTable());
    const std::string missing = dir.file("missing.xml");
    const struct {
        std::string body;
        std::string message;
        int loaded;
    } cases[] = {
        {"<SOURCE Type=\"Gateway\">"s + definition("cellTab", dir.file("cells.xml")) +
             definition("gone", missing) + "</SOURCE>",
         "Unable to open file: "s + missing, 1},
        {"<SOURCE Type=\"Gateway\">"s + definition("cellTab", dir.file("cells.xml")) +
             "</SOURCE><SOURCE Type=\"Gateway2\"/>",
         "Unsupported SOURCE Type: Gateway2", 1},
        {"<SOURCE/>", "Unsupported SOURCE Type: ", 0},
        {"<SOURCE Type=\"Gateway\"><DEFINITION Filename=\"x\"/></SOURCE>",
         "DEFINITION Name is not specified.", 0},
        {"<SOURCE Type=\"Gateway\"><DEFINITION Name=\"x\" Filename=\"\"/></SOURCE>",
         "DEFINITION Filename is not specified.", 0},
        {"<SOURCE Type=\"Gateway\">"s + definition("folder", dir.str()) + "</SOURCE>",
         "Unable to open file: "s + dir.str(), 0},
        {"", "(no exception)", 0},
    };
    for (const auto& c : cases) {
        dir.write("lk.xml", managerFile(c.body));
        CvLookupManager manager;
        CvGatewayLookupDefLoader loader(&manager);
        EXPECT_EQ(tvtest::messageOf(
                      [&] { loader.loadFromLookupManagerDefFile(dir.file("lk.xml").c_str()); }),
                  c.message);
        EXPECT_EQ(manager.nLookupDefs(), c.loaded) << c.message;
    }
}

TEST(LookupDefLoader, ManagerPathExpandedGatewayPathsAsWritten) {
    tvtest::ScratchDir dir;
    tvtest::EnvVar home("HOME", dir.str());
    CvLookupManager manager;
    CvGatewayLookupDefLoader loader(&manager);
    EXPECT_EQ(tvtest::messageOf([&] { loader.loadFromLookupManagerDefFile("${HOME}/lk.xml"); }),
              "Unable to open def file ${HOME}/lk.xml");
    EXPECT_EQ(tvtest::messageOf([&] { loader.loadFromLookupManagerDefFile(""); }),
              "Path is not specified.");

    // The manager file is found through HOME; its gateway definition file is not expanded.
    dir.write("cells.xml", lktest::matchTable());
    dir.write("lk.xml", managerFile("<SOURCE Type=\"Gateway\">"s +
                                    definition("cellTab", dir.file("cells.xml")) +
                                    definition("viaHome", "${HOME}/cells.xml") + "</SOURCE>"));
    EXPECT_EQ(tvtest::messageOf([&] { loader.loadFromLookupManagerDefFile("${HOME}/lk.xml"); }),
              "Unable to open file: ${HOME}/cells.xml");
    EXPECT_NE(manager.findLookupDef("cellTab"), nullptr);

    // A relative gateway definition file is relative to the working directory.
    tvtest::ScratchDir work(tvtest::ScratchDir::Enter);
    work.write("rel.xml", lktest::thresholdTable());
    loader.loadFromFile("relative", "rel.xml", 5);
    CvGatewayLookupDef* relative = gatewayDef(manager, "relative");
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(std::string(relative->fileName().data()), "rel.xml");
    EXPECT_EQ(relative->timeout(), 5);
    EXPECT_EQ(std::string(relative->definitionText().data()), lktest::thresholdTable());

    // Not well-formed: the expanded path and the parser's reason.
    dir.write("lk.xml", "<LOOKUPS><SOURCE>");
    const std::string message =
        tvtest::messageOf([&] { loader.loadFromLookupManagerDefFile("${HOME}/lk.xml"); });
    const std::string head = "Error reading lookup manager def file "s + dir.file("lk.xml") + "\n";
    EXPECT_EQ(message.substr(0, head.size()), head) << message;
    EXPECT_GT(message.size(), head.size());
}

TEST(LookupDefLoader, TextsAreNotExaminedAndNamesKeepTheirCase) {
    CvLookupManager manager;
    CvGatewayLookupDefLoader loader(&manager);
    loader.loadFromString("Cells", "no gateway at all", -1);
    loader.loadFromString("cells", lktest::matchTable().c_str(), 0);
    ASSERT_EQ(manager.nLookupDefs(), 2);
    CvGatewayLookupDef* upper = gatewayDef(manager, "Cells");
    CvGatewayLookupDef* lower = gatewayDef(manager, "cells");
    ASSERT_TRUE(upper && lower);
    EXPECT_NE(upper, lower);
    EXPECT_EQ(std::string(upper->definitionText().data()), "no gateway at all");
    EXPECT_EQ(upper->timeout(), -1);
    EXPECT_TRUE(upper->fileName().isNull());
    EXPECT_EQ(manager.findLookupDef("CELLS"), nullptr);
}

}  // namespace
