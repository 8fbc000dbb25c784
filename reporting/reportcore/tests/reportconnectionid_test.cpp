// The connection-id client against the stand-in process manager (a Python peer on
// loopback): the oracleConnection command per connection, clearConnections when the client
// goes, and the session identity of a real connection of the test database.
#include "reportcore/reportconnectionidclient.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "pmlink/pmlink.h"
#include "testing/cvpm.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace {

TEST(ReportConnectionIdClient, TellsTheProcessManagerEachConnectionAndClearsThemAtTheEnd) {
    tvtest::FakeCvpm cvpm;
    {
        PMLink link("rg", cvpm.address().c_str(), "transient");
        ASSERT_EQ(link.connect(), 1);
        ReportConnectionIdClient client(link);
        client.connectionId(4711, 99);
        client.connectionId(-1, 0);
    }
    const std::vector<tvtest::CvpmFrame> frames = cvpm.frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].text.rfind("<CONNECT ", 0), 0u) << frames[0].text;
    EXPECT_EQ(frames[1].text, "<COMMAND Type=\"oracleConnection\" sid=\"4711\" serialNumber=\"99\"/>\n");
    EXPECT_EQ(frames[2].text, "<COMMAND Type=\"oracleConnection\" sid=\"-1\" serialNumber=\"0\"/>\n");
    EXPECT_EQ(frames[3].text, "<COMMAND Type=\"clearConnections\"/>\n");
}

class ConnectionIdDB : public tvtest::PgTest {
  protected:
    void TearDown() override { RWEDBManager::tidy(); }
};

TEST_F(ConnectionIdDB, ARealConnectionSendsItsSessionIdentity) {
    tvtest::FakeCvpm cvpm;
    {
        PMLink link("rg", cvpm.address().c_str(), "transient");
        ASSERT_EQ(link.connect(), 1);
        ReportConnectionIdClient client(link);
        client.getConnectionId(open());
    }
    const std::vector<tvtest::CvpmFrame> frames = cvpm.frames();
    ASSERT_EQ(frames.size(), 3u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(frames[1].text, m,
                                 std::regex("<COMMAND Type=\"oracleConnection\" sid=\"([0-9]+)\" "
                                            "serialNumber=\"([0-9]+)\"/>\n")))
        << frames[1].text;
    EXPECT_GT(std::stol(m[1].str()), 0);  // the backend's process id
    EXPECT_EQ(frames[2].text, "<COMMAND Type=\"clearConnections\"/>\n");
}

}  // namespace
