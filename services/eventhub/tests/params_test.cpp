// The event server's parameters from parameter-set files: defaults, bounds with their
// messages, the fixed key order, locks left free after a failed setter, and the summary.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>

#include "eventhub/eventserverparams.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

// A parameter-set file with the given "Events" values, read and made current.
class EventsConfig {
  public:
    explicit EventsConfig(const std::string& values) {
        const std::string file = _dir.write(
            "events.cfg", "(CONFIGURATIONS (DEFAULT ev) (CONFIGURATION ev (VALUES (Events " + values + "))))\n");
        EXPECT_EQ(_manager.readFile(file.c_str(), 1), 1);
        _manager.currentConfiguration("ev", 1);
        EXPECT_NE(GlobalCurrentConfig, nullptr);
    }

  private:
    tvtest::ScratchDir _dir;
    ConfigurationManager _manager;
};

std::string constructionError(const std::string& values) {
    EventsConfig config(values);
    try {
        EventServerParams params;
    } catch (const CvException& e) {
        return e.why();
    }
    return "";
}

}  // namespace

TEST(EventServerParams, DefaultsWithoutAConfiguration) {
    ASSERT_EQ(GlobalCurrentConfig, nullptr);
    EventServerParams p;
    EXPECT_EQ(p.getTimeout(), 10);
    EXPECT_EQ(p.getIoTimeout(), 30);
    EXPECT_EQ(p.getNapTime(), 5);
    EXPECT_EQ(p.getConnectAttempts(), 10);
    EXPECT_EQ(p.getHeartbeat(), 60);
    EXPECT_EQ(p.getHeartbeatTimeout(), 180);
    EXPECT_EQ(p.getUpdateCountThreshold(), 10);
    EXPECT_EQ(p.getInterUpdateDelay(), 0);
    EXPECT_EQ(p.getMaxClients(), 64);
    EXPECT_FALSE(p.isReadOnly());
    EXPECT_FALSE(p.useLogFile());
}

TEST(EventServerParams, OneValueFromTheFileAndDefaultsForTheRest) {
    EventsConfig config("(REAL timeout 5)");
    EventServerParams p;
    EXPECT_EQ(p.getTimeout(), 5);
    EXPECT_EQ(p.getIoTimeout(), 30);
    EXPECT_EQ(p.getHeartbeat(), 60);
    EXPECT_EQ(p.getInterUpdateDelay(), 0);
}

TEST(EventServerParams, TheMostClientsAtOnceFromTheFileAndItsBound) {
    EventsConfig config("(REAL maxClients 3) (REAL interUpdateDelay 2)");
    EventServerParams p;
    EXPECT_EQ(p.getMaxClients(), 3);
    EXPECT_EQ(p.getInterUpdateDelay(), 2);
    EXPECT_TRUE(p.setMaxClients(1));
    EXPECT_FALSE(p.setMaxClients(0));
    EXPECT_EQ(p.getMaxClients(), 1);
}

TEST(EventServerParams, ZeroIsAcceptedWhereTheBoundIsZero) {
    EventsConfig config("(REAL timeout 0) (REAL interUpdateDelay 0) (REAL connectAttempts 0) (REAL heartbeat 7)");
    EventServerParams p;
    EXPECT_EQ(p.getTimeout(), 0);
    EXPECT_EQ(p.getInterUpdateDelay(), 0);
    EXPECT_EQ(p.getConnectAttempts(), 0);
    EXPECT_EQ(p.getHeartbeat(), 7);
}

TEST(EventServerParams, AValueBelowItsBoundFailsConstructionWithItsMessage) {
    const struct {
        const char* values;
        const char* message;
    } cases[] = {
        {"(REAL timeout 5) (REAL ioTimeout 0)", "Error: Events.ioTimeout seconds must be >= 1"},
        {"(REAL heartbeat 0)", "Error: Events.heartbeat must be >= 1"},
        {"(REAL timeout -1)", "Error: Events.timeout seconds must be >= 0"},
        {"(REAL interUpdateDelay -2)", "Error: Events.interUpdateDelay seconds must be >= 0"},
        {"(REAL connectAttempts -1)", "Error: Events.connectAttempts must be >= 0"},
        {"(REAL napTime 0)", "Error: Events.napTime seconds must be >= 1"},
        {"(REAL heartbeatTimeout 0)", "Error: Events.heartbeatTimeout seconds must be >= 1"},
        {"(REAL updateCountThreshold 0)", "Error: Events.updateCountThreshold seconds must be >= 1"},
        {"(REAL maxClients 0)", "Error: Events.maxClients must be >= 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(constructionError(c.values), c.message) << c.values;
}

TEST(EventServerParams, AFailureStopsTheKeyOrderAndLeavesTheLocksFree) {
    EventServerParams p;  // defaults: made before the configuration
    EventsConfig config("(REAL timeout 4) (REAL ioTimeout 0) (REAL heartbeatTimeout 99) (REAL napTime 9)");
    EXPECT_THROW(p.setConfigValues(), CvException);
    EXPECT_EQ(p.getTimeout(), 4);            // before the bad key
    EXPECT_EQ(p.getIoTimeout(), 30);         // refused
    EXPECT_EQ(p.getHeartbeatTimeout(), 180);  // after it: not applied
    EXPECT_EQ(p.getNapTime(), 5);
    // Another thread reads and writes at once.
    auto other = std::async(std::launch::async, [&] {
        p.setOutputPort("7001");
        return p.getIoTimeout();
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(other.get(), 30);
    EXPECT_EQ(p.getOutputPort(), "7001");
}

TEST(EventServerParams, IntegerSettersRefuseValuesBelowTheBound) {
    EventServerParams p;
    EXPECT_FALSE(p.setHeartbeat(0));
    EXPECT_EQ(p.getHeartbeat(), 60);
    EXPECT_TRUE(p.setHeartbeat(1));
    EXPECT_EQ(p.getHeartbeat(), 1);
    p.setLogFile("/var/log/events.log");
    EXPECT_TRUE(p.useLogFile());
}

TEST(EventServerParams, SummaryOfAFreshSetByteForByte) {
    EventServerParams p;
    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(),
              "\n"
              "EventServer Parameter Summary:\n"
              "\tEvent Timeout                 : 10\n"
              "\tUpdate Count Threshold        : 10\n"
              "\tInterUpdateDelay                  : 0\n"
              "\tSocket Timeout                : 30\n"
              "\tServer Connect Attempts       : 10\n"
              "\tTime Between Connect Attempts : 5\n"
              "\tHeartbeat                     : 60\n"
              "\tHeartbeat Timeout             : 180\n"
              "\tRead Only                     : FALSE\n"
              "\tLog File                      : \n"
              "\n");
    p.setReadOnly(true);
    p.setLogFile("ev.log");
    std::ostringstream again;
    again << p;
    EXPECT_NE(again.str().find("\tRead Only                     : TRUE\n\tLog File                      : ev.log\n"),
              std::string::npos);
}
