// The loader's link to the process manager against an independent stand-in (a Python
// listener on loopback): the file-name command and the table a "cvpm" load action sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kitext/exception.h"
#include "loader/loadaction.h"
#include "loadertest.h"
#include "testing/cvpm.h"
#include "testing/logsink.h"

namespace {

class Manager {
  public:
    Manager() : address(_peer.address()) {}
    // The frames it received; call after the link closed.
    std::vector<std::string> frames() {
        std::vector<std::string> result;
        for (const tvtest::CvpmFrame& f : _peer.frames()) result.push_back(f.text);
        return result;
    }

  private:
    tvtest::FakeCvpm _peer;

  public:
    const std::string address;
};

PerformTableHandle twoRows() {
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    ldtest::addRow(table, {"c1", "2004-01-01 00:15", "7", "1"});
    ldtest::addRow(table, {"c2", "2004-01-01 00:15", "9", nullptr});
    return table;
}

TEST(LoaderPMLinkTest, FileNameAndTableReachTheManager) {
    Manager pm;
    tvtest::SinkCapture log;
    {
        LoaderPMLink link(RWEString(pm.address.c_str()));
        EXPECT_EQ(link.connect(), 1);
        link.sendFileName(RWEString("/data/in 1&2.txt"));
        LoadActionExecutor x(twoRows(), nullptr, &log, &link);
        TableLoadAction action("a1", "CELL15", "cvpm", "", "ignored %rc");
        EXPECT_EQ(x.run(&action).errorRecorded(), 0) << log.all();
    }
    const std::vector<std::string> frames = pm.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].rfind("<CONNECT", 0), 0u) << frames[0];
    EXPECT_NE(frames[0].find("\"loader\""), std::string::npos) << frames[0];
    EXPECT_NE(frames[0].find("\"transient\""), std::string::npos) << frames[0];
    EXPECT_EQ(frames[1].rfind("<COMMAND Type=\"File\" Name=\"/data/in 1&amp;2.txt\"", 0), 0u) << frames[1];
    const std::string& doc = frames[2];
    EXPECT_EQ(doc.rfind("<RESPONSE Completed=\"\"", 0), 0u) << doc;
    const size_t dataset = doc.find("<DATASET Separator=\"|\"");
    const size_t schema = doc.find("<SCHEMA");
    const size_t data = doc.find("<DATA>");
    ASSERT_NE(dataset, std::string::npos) << doc;
    ASSERT_NE(schema, std::string::npos) << doc;
    ASSERT_NE(data, std::string::npos) << doc;
    EXPECT_LT(dataset, schema);
    EXPECT_LT(schema, data);
    for (const char* part : {"CELL_ID", "calls", "c1", "c2"})
        EXPECT_NE(doc.find(part), std::string::npos) << part << " in " << doc;
}

TEST(LoaderPMLinkTest, SendingWithoutAConnectionIsAnError) {
    tvtest::SinkCapture log;
    LoaderPMLink link(RWEString("1@127.0.0.1"));  // never connected
    LoadActionExecutor x(twoRows(), nullptr, &log, &link);
    TableLoadAction action("a1", "CELL15", "cvpm", "", "");
    EXPECT_EQ(x.run(&action).errorRecorded(), 1);
    EXPECT_EQ(log.all().rfind("Can not send to Corvane Process Manger.\n", 0), 0u) << log.all();
    EXPECT_THROW(link.sendFileName(RWEString("x")), CvException);
}

}  // namespace
