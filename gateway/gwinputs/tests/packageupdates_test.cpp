// The package update processor with a recording host updater over a real gateway, and the
// trigger with its pipe in a scratch folder written by child processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gwinputs/packageupdates.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kit/collections.h"
#include "sockipc/dispatcher.h"
#include "sysutil/plainstring.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

// Records each offer as "id/force/count/extra" and answers as told.
class Updater : public GatewayUpdater {
  public:
    // Only DEP: a package without event ids would update on events of its own name.
    Updater() {
        CvPackage* dep = gw.addPackage("DEP");
        for (const char* id : {"A", "B", "C", "X"}) dep->addEventId(id);
    }
    int applyUpdates(RWOrderedIterator& updates) override {
        std::vector<std::string> offer;
        while (RWCollectable* c = updates()) {
            auto* info = static_cast<PackageUpdateInfo*>(c);
            offer.push_back(std::string(info->getId().data()) + "/" + std::to_string(info->force()) + "/" +
                            std::to_string(info->getInstances()) + "/" + info->extraText());
        }
        offers.push_back(offer);
        return answer;
    }
    CvGateway* gateway() override { return withGateway ? &gw : nullptr; }

    CvGateway gw;
    int answer = 1;
    bool withGateway = true;
    std::vector<std::vector<std::string>> offers;
};

// Sets (or with null unsets) an environment variable for the scope.
class Env {
  public:
    Env(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old, _had = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~Env() { _had ? setenv(_name.c_str(), _old.c_str(), 1) : unsetenv(_name.c_str()); }

  private:
    std::string _name, _old;
    bool _had = false;
};

void line(PackageUpdateProcessor& p, std::string text) { p.updateReceived(text.data()); }

}  // namespace

TEST(PackageUpdates, LinesMergeAndDependentsFollow) {
    Selector dispatcher;
    Updater updater;
    updater.withGateway = false;
    PackageUpdateProcessor processor(&updater, dispatcher, 10);
    EXPECT_EQ(dispatcher.client(), &processor);
    line(processor, "A");
    line(processor, "A FORCE");
    line(processor, "B  NOFORCE trailing words");
    processor.postDispatch(dispatcher);
    ASSERT_EQ(updater.offers.size(), 1u);
    EXPECT_EQ(updater.offers[0], (std::vector<std::string>{"A/0/2/", "B/0/1/"}));
    EXPECT_EQ(processor.numUpdates(), 0);

    // Refused offers stay pending; the gateway's dependent package joins them.
    updater.withGateway = true;
    updater.answer = 0;
    line(processor, "A extra");
    processor.postDispatch(dispatcher);
    line(processor, "B");
    processor.postDispatch(dispatcher);
    ASSERT_EQ(updater.offers.size(), 3u);
    EXPECT_EQ(updater.offers[1], (std::vector<std::string>{"A/0/1/extra", "DEP/0/1/"}));
    EXPECT_EQ(updater.offers[2][0], "A/0/1/extra");
    EXPECT_EQ(updater.offers[2].back(), "B/0/1/");
    processor.clear();

    // A word longer than 255 characters arrives cut.
    line(processor, std::string(300, 'p') + " " + std::string(300, 'q'));
    updater.answer = 1;
    processor.postDispatch(dispatcher);
    EXPECT_EQ(updater.offers.back()[0], std::string(255, 'p') + "/0/1/" + std::string(255, 'q'));
    // Nothing pending: no offer.
    const size_t offers = updater.offers.size();
    processor.postDispatch(dispatcher);
    EXPECT_EQ(updater.offers.size(), offers);
}

TEST(PackageUpdates, TriggerRequestsAndHeartbeatTimeouts) {
    Selector dispatcher;
    Updater updater;
    updater.withGateway = false;
    {
        Env timeout("HEARTBEAT_TIMEOUT", "4");
        tvtest::CaptureStdout out;
        PackageUpdateProcessor refused(&updater, dispatcher, 10);
        EXPECT_EQ(refused.heartbeatTimeout(), 180);
        EXPECT_EQ(out.text(), "Error: HEARTBEAT_TIMEOUT must be >= 5 seconds\n");
    }
    Env timeout("HEARTBEAT_TIMEOUT", "5");
    AfTrigger trigger(&updater, dispatcher);
    EXPECT_EQ(trigger.processor().heartbeatTimeout(), 5);
    char a[] = "A";
    trigger.updatePackage(a, 1, 0);
    EXPECT_TRUE(updater.offers.empty());
    trigger.doUpdates();
    ASSERT_EQ(updater.offers.size(), 1u);
    EXPECT_EQ(updater.offers[0], std::vector<std::string>{"A/1/1/"});

    Stringlist three;
    for (const char* name : {"X", "Y", "Z"}) three.add(name);
    trigger.updatePackages(three, 0);
    EXPECT_EQ(updater.offers.size(), 4u);
    EXPECT_EQ(updater.offers[3], std::vector<std::string>{"Z/0/1/"});
}

TEST(PackageUpdates, TriggerPipeCreatedAnnouncedAndRemoved) {
    tvtest::ScratchDir dir;
    Selector dispatcher;
    Updater updater;
    updater.withGateway = false;
    std::string created;
    {
        const mode_t old = umask(0);
        Env trigger("AF_TRIGGER", dir.str().c_str());
        Env socket("AF_TRIGGER_SOCKET", nullptr);
        AfTrigger t(&updater, dispatcher);
        t.startup();
        umask(old);
        ASSERT_EQ(t.processor().numDevices(), 1);
        created = std::getenv("AF_TRIGGER");
        const std::string prefix = dir.str() + "/aftr_";
        ASSERT_EQ(created.rfind(prefix, 0), 0u) << created;
        EXPECT_EQ(created.size(), prefix.size() + 6);
        struct stat st {};
        ASSERT_EQ(stat(created.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        // A child finds the pipe by name.
        const auto r = tvtest::runProgram({"/bin/sh", "-c", "echo A >\"$AF_TRIGGER\""});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int pass = 0; pass < 10 && updater.offers.empty(); ++pass) dispatcher.dispatch(200);
        ASSERT_EQ(updater.offers.size(), 1u);
        EXPECT_EQ(updater.offers[0], std::vector<std::string>{"A/0/1/"});
    }
    struct stat st {};
    EXPECT_NE(stat(created.c_str(), &st), 0);  // removed with the trigger

    // An existing pipe of this user is used and left in place; anything else is refused.
    const std::string own = dir.file("own");
    ASSERT_EQ(mkfifo(own.c_str(), 0600), 0);
    {
        Env trigger("AF_TRIGGER", own.c_str());
        AfTrigger t(&updater, dispatcher);
        t.startup();
        EXPECT_EQ(static_cast<EventInputPipe*>(t.processor().device(0))->isValid(), 1);
    }
    EXPECT_EQ(stat(own.c_str(), &st), 0);
    const std::string plain = dir.write("plain", "");
    Env trigger("AF_TRIGGER", plain.c_str());
    Env socket("AF_TRIGGER_SOCKET", "no-such-address");
    tvtest::CaptureStderr err;
    AfTrigger t(&updater, dispatcher);
    t.startup();
    EXPECT_EQ(static_cast<EventInputPipe*>(t.processor().device(0))->isValid(), 0);
    EXPECT_NE(err.text().find("Error: AF_TRIGGER " + plain + " is not a named pipe owned by this user\n"),
              std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find("Error: Invalid socket address specified for AF_TRIGGER_SOCKET\n"), std::string::npos);
    EXPECT_EQ(t.checkConnections(), 0);  // the refused pipe stays invalid: keep polling
    EXPECT_EQ(t.pollingEnabled(), 1);
}

TEST(PackageUpdates, PollingAdviceFollowsHeartbeats) {
    tvtest::ScratchDir dir;
    Selector dispatcher;
    Updater updater;
    Env trigger("AF_TRIGGER", dir.str().c_str());
    Env timeout("HEARTBEAT_TIMEOUT", "5");
    AfTrigger t(&updater, dispatcher);
    t.startup();
    auto* pipe = static_cast<EventInputPipe*>(t.processor().device(0));
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->heartbeatTimeout(), 5);
    {
        tvtest::CaptureStdout out;
        EXPECT_EQ(t.checkConnections(), 1);
        EXPECT_EQ(t.checkConnections(), 1);
        EXPECT_EQ(out.text(), "All Event Update Devices are valid.\nDisabling package polling...\n");
    }
    pipe->lastHeartbeat() = RWTime(RWTime().seconds() - 6);
    {
        tvtest::CaptureStderr err;
        EXPECT_EQ(t.checkConnections(), 0);
        EXPECT_EQ(t.checkConnections(), 0);
        EXPECT_EQ(t.pollingEnabled(), 1);
        const std::string text = err.text();
        const std::string warning =
            "Warning: Not received heartbeart for at least one Event Update device.\nEnabling package polling...\n";
        EXPECT_NE(text.find(warning), std::string::npos) << text;
        EXPECT_EQ(text.find(warning), text.rfind(warning));  // once
    }
    const auto r = tvtest::runProgram({"/bin/sh", "-c", "echo _HEARTBEAT_ >\"$AF_TRIGGER\""});
    ASSERT_EQ(r.status, 0) << r.err;
    dispatcher.dispatch(2000);
    tvtest::CaptureStdout out;
    EXPECT_EQ(t.checkConnections(), 1);
    EXPECT_EQ(out.text(), "All Event Update Devices are valid.\nDisabling package polling...\n");
}
