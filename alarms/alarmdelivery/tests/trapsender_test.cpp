// The trap sender against real snmptrapd receivers on loopback ports: one trap per alarm
// and manager in alarm order with the trap OID and nine typed bindings (SNMPv2c), the
// SNMPv1 header, the community setting, managers that are invalid, cannot be resolved or
// do not listen, an empty manager list, a batch without alarms, and a 1,000-alarm burst
// paced to a receiver that loses it unpaced.
#include "alarmdelivery/trapsender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "stagesupport.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/trapreceiver.h"

using namespace stagetest;
using traptest::Trap;
using traptest::TrapReceiver;

namespace {

const std::string R = ".1.3.6.1.4.1.32473";

class TrapSender : public ::testing::Test {
  protected:
    void SetUp() override { clearLogs(); }

    // Runs one batch through a sender to the managers and returns the tasks forwarded.
    std::vector<CvSaTask*> batch(CvSaSnmpTrapSender& sender, const std::vector<CvSaTask*>& tasks) {
        for (CvSaTask* t : tasks) feed.enqueueTask(t);
        sender.startup();
        std::vector<CvSaTask*> out = forwarded(sender, tasks.size());
        sender.shutdown();
        return out;
    }
    static void finish(const std::vector<CvSaTask*>& tasks) {
        for (CvSaTask* t : tasks) CvSaJob::removeAndDestroy(t);
    }
    static CvSaSnmpTrapSender::ManagerList managers(const std::vector<std::pair<std::string, std::string>>& list) {
        CvSaSnmpTrapSender::ManagerList out;
        for (const auto& [address, version] : list) out.emplace_back(SocketAddress(address.c_str()), version.c_str());
        return out;
    }
    // A job at 2000-01-01 00:00:00 UTC with one task of three alarms.
    CvSaTask* threeAlarms() {
        CvSaTask* t = task(job(51, y2k()), 1);
        alarm(t, {12, 3, "first"});
        alarm(t, {13, 0, "line\\nfeed"});
        alarm(t, {14, 1, "third"});
        return t;
    }

    Feed feed;
};

// The binding `n` (1 to 9) of the alarm bindings below R.
std::string bindingOid(int n) { return R + ".2.1.1.7.5.1." + std::to_string(n); }

void expectV2(const Trap& trap, const std::string& text, const std::string& time, const std::string& timeType) {
    ASSERT_EQ(trap.header, "V2");
    ASSERT_EQ(trap.bindings.size(), 11u);
    EXPECT_EQ(trap.bindings[0].oid, ".1.3.6.1.2.1.1.3.0");
    EXPECT_EQ(trap.bindings[1].oid, ".1.3.6.1.6.3.1.1.4.1.0");
    EXPECT_EQ(trap.bindings[1].value, R + ".2.1.1.7.5.2");
    const std::vector<std::string> types = {"INTEGER", timeType, "INTEGER", "INTEGER", timeType,
                                            "STRING",  "STRING", "STRING",  "STRING"};
    for (int n = 1; n <= 9; ++n) {
        EXPECT_EQ(trap.bindings[n + 1].oid, bindingOid(n));
        EXPECT_EQ(trap.bindings[n + 1].type, types[n - 1]) << n;
    }
    EXPECT_EQ(trap.bindings[2].value, "2");
    EXPECT_EQ(trap.bindings[3].value, time);
    EXPECT_EQ(trap.bindings[5].value, "5");
    EXPECT_EQ(trap.bindings[7].value, "\"A=1\"");
    EXPECT_EQ(trap.bindings[8].value, "\"Cell\"");
    EXPECT_EQ(trap.bindings[9].value, "\"High drop rate\"");
    EXPECT_EQ(trap.bindings[10].value, "\"" + text + "\"");
}

TEST_F(TrapSender, EveryManagerGetsEveryAlarmInOrder) {
    TrapReceiver one, two;
    ASSERT_TRUE(one.running() && two.running());
    CvSaSnmpTrapSender sender(feed, managers({{one.address(), "2"}, {two.address(), "2"}}));
    CvSaTask* t = threeAlarms();
    const std::vector<CvSaTask*> out = batch(sender, {t});
    ASSERT_EQ(out.size(), 1u);
    for (TrapReceiver* receiver : {&one, &two}) {
        const std::vector<Trap> traps = receiver->traps(3);
        ASSERT_EQ(traps.size(), 3u);
        expectV2(traps[0], "first", "3124137600", "Gauge32");
        expectV2(traps[1], "line\nfeed", "3124137600", "Gauge32");
        expectV2(traps[2], "third", "3124137600", "Gauge32");
        EXPECT_EQ(traps[0].bindings[4].value, "3");
        EXPECT_EQ(traps[1].bindings[4].value, "0");
        EXPECT_EQ(traps[0].bindings[6].value, "3124137600");  // the generation time
    }
    // One "Task Sequence" line per manager.
    EXPECT_EQ(occurrences(logOf(t), "Task Sequence = "), 2u);
    finish(out);
}

TEST_F(TrapSender, VersionOneTrapCarriesEnterpriseAndSpecificTrap) {
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    CvSaSnmpTrapSender sender(feed, managers({{receiver.address(), "1"}}));
    const std::vector<CvSaTask*> out = batch(sender, {threeAlarms()});
    const std::vector<Trap> traps = receiver.traps(3);
    ASSERT_EQ(traps.size(), 3u);
    for (const Trap& trap : traps) {
        // Enterprise, generic trap 6 and specific trap 2 (the receiver writes it as ".2").
        EXPECT_EQ(trap.header, "V1 " + R + " 6 .2");
        ASSERT_EQ(trap.bindings.size(), 9u);
        for (int n = 1; n <= 9; ++n) EXPECT_EQ(trap.bindings[n - 1].oid, bindingOid(n));
    }
    EXPECT_EQ(traps[2].bindings[8].value, "\"third\"");
    finish(out);
}

TEST_F(TrapSender, CommunityIsASetting) {
    TrapReceiver byDefault, other("lilac");
    ASSERT_TRUE(byDefault.running() && other.running());
    const tvtest::EnvVar setting("CV_SA_SNMP_COMMUNITY", "lilac");
    CvSaSnmpTrapSender sender(feed, managers({{byDefault.address(), "2"}, {other.address(), "2"}}));
    const std::vector<CvSaTask*> out = batch(sender, {threeAlarms()});
    EXPECT_EQ(other.traps(3).size(), 3u);
    // The other receiver's traps came after the first receiver's: nothing is on its way.
    EXPECT_EQ(byDefault.traps(1, 1).size(), 0u);
    finish(out);
}

// Managers that are invalid, do not resolve or do not listen are no obstacle: the traps
// reach the one that listens, and the tasks reach the sink, which ends the job.
// A burst to one manager: sent as fast as the stage could, most of 1,000 traps were
// dropped by the receiver's buffer. The sends are paced by the setting's default.
TEST_F(TrapSender, AThousandAlarmsAllArrive) {
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    CvSaSnmpTrapSender sender(feed, managers({{receiver.address(), "2"}}));
    CvSaTask* t = task(job(60, y2k()), 1);
    std::set<std::string> sent;
    for (int i = 0; i < 1000; ++i) {
        alarm(t, {12 + i, 3, "alarm " + std::to_string(i)});
        sent.insert("\"alarm " + std::to_string(i) + "\"");
    }
    // The receiver's output is read while the traps come, so that its log never holds it up.
    feed.enqueueTask(t);
    sender.startup();
    const std::vector<Trap> traps = receiver.traps(1000, 120);
    const std::vector<CvSaTask*> out = forwarded(sender, 1);
    sender.shutdown();
    ASSERT_EQ(out.size(), 1u);
    std::set<std::string> received;
    for (const Trap& trap : traps)
        if (trap.bindings.size() == 11u) received.insert(trap.bindings[10].value);
    EXPECT_EQ(traps.size(), 1000u);
    EXPECT_EQ(received, sent);
    finish(out);
}

// The same burst to a receiver that falls behind (a receive buffer of about twenty traps,
// one trap taken every 2 ms): unpaced, the buffer overflows and traps are lost; paced below
// the receiver's pace, every trap arrives once, in order.
TEST_F(TrapSender, PacingDeliversABurstToASlowReceiverThatLosesItUnpaced) {
    const char* source = std::getenv("TELVORA_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/alarms/alarmdelivery/tests/slow_receiver.py";
    for (const char* rate : {"0", "100"}) {
        SCOPED_TRACE(std::string("CV_SA_TRAPS_PER_SECOND=") + rate);
        const bool paced = std::string(rate) != "0";
        tvtest::PythonPeer receiver(script, {"16384", "2"});
        const std::string port = receiver.awaitPort();
        ASSERT_FALSE(port.empty());
        const tvtest::EnvVar setting("CV_SA_TRAPS_PER_SECOND", rate);
        CvSaSnmpTrapSender sender(feed, managers({{port + "@127.0.0.1", "2"}}));
        CvSaTask* t = task(job(61, y2k()), 1);
        for (int i = 0; i < 1000; ++i) alarm(t, {12 + i, 3, "alarm " + std::to_string(i)});
        feed.enqueueTask(t);
        sender.startup();
        const std::vector<CvSaTask*> out = forwarded(sender, 1, 120000);
        sender.shutdown();
        ASSERT_EQ(out.size(), 1u);
        // Every trap sent; then "END" behind the last of them (again while it is lost or the
        // receiver is busy): what the receiver reports before it is all it got.
        const int end = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<int> received;
        bool ended = false;
        for (int tries = 0; !ended && tries < 60; ++tries) {
            ::sendto(end, "END", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            for (std::string line = receiver.readLine(1); !line.empty(); line = receiver.readLine(1)) {
                if (line == "END") {
                    ended = true;
                    break;
                }
                if (line.rfind("TRAP ", 0) == 0 && line != "TRAP ?") received.push_back(std::stoi(line.substr(5)));
            }
        }
        ::close(end);
        ASSERT_TRUE(ended);
        if (paced) {
            std::vector<int> all(1000);
            for (int i = 0; i < 1000; ++i) all[i] = i;
            EXPECT_EQ(received, all);
        } else {
            EXPECT_LT(received.size(), 1000u) << "the receiver keeps up with an unpaced burst: it proves nothing";
        }
        finish(out);
    }
}

// A manager whose row asks for informs: each alarm is acknowledged by the real receiver;
// one that never answers gets the inform and its retries, and the failure is reported.
TEST_F(TrapSender, InformsAreAcknowledgedOrReported) {
    tvtest::EnvVar timeout("CV_SA_INFORM_TIMEOUT", "200");
    tvtest::EnvVar retries("CV_SA_INFORM_RETRIES", "2");
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    const char* source = std::getenv("TELVORA_SOURCE_DIR");
    tvtest::PythonPeer silent(std::string(source ? source : ".") + "/alarms/alarmdelivery/tests/udp_sink.py");
    const std::string port = silent.awaitPort();
    ASSERT_FALSE(port.empty());
    CvSaSnmpTrapSender sender(feed, managers({{port + "@127.0.0.1", "2"}, {receiver.address(), "2"}}),
                              {true, true});
    CvSaTask* t = threeAlarms();
    tvtest::CaptureStderr err;
    const std::vector<CvSaTask*> out = batch(sender, {t});
    ASSERT_EQ(out.size(), 1u);
    const std::vector<Trap> informs = receiver.traps(3);
    ASSERT_EQ(informs.size(), 3u);
    expectV2(informs[0], "first", "3124137600", "Gauge32");
    expectV2(informs[2], "third", "3124137600", "Gauge32");
    // The first alarm's inform and its two retries, then nothing more to that manager.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(silent.readLine(10).rfind("DATAGRAM ", 0), 0u) << i;
    const std::string message = "No acknowledgement of an inform from udp:127.0.0.1:" + port +
                                " after 2 retries: 3 of 3 alarms not delivered";
    EXPECT_NE(err.text().find(message), std::string::npos) << err.text();
    EXPECT_EQ(occurrences(logOf(t), message), 1u);
    EXPECT_EQ(silent.rest(), "");
    finish(out);
}

// A manager down when an alarm is raised gets it when it is up again: the inform it never
// acknowledged goes first with the next batch (the next evaluation), then that batch's clear.
TEST_F(TrapSender, AnInformNeverAcknowledgedGoesAgainWithTheNextBatch) {
    tvtest::EnvVar timeout("CV_SA_INFORM_TIMEOUT", "200");
    tvtest::EnvVar retries("CV_SA_INFORM_RETRIES", "1");
    const int port = traptest::freeUdpPort();
    ASSERT_GT(port, 0);
    CvSaSnmpTrapSender sender(feed, managers({{std::to_string(port) + "@127.0.0.1", "2"}}), {true});
    tvtest::CaptureStderr err;
    sender.startup();
    CvSaTask* raised = task(job(61, y2k()), 1);
    alarm(raised, {12, 3, "raise"});
    feed.enqueueTask(raised);
    std::vector<CvSaTask*> out = forwarded(sender, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(err.text().find("1 of 1 alarms not delivered; kept for the next batch"), std::string::npos)
        << err.text();

    TrapReceiver receiver("orchid", port);
    ASSERT_TRUE(receiver.running());
    CvSaTask* cleared = task(job(62, y2k()), 1);
    alarm(cleared, {12, 0, "clear"});
    feed.enqueueTask(cleared);
    const std::vector<CvSaTask*> next = forwarded(sender, 1);
    ASSERT_EQ(next.size(), 1u);
    out.insert(out.end(), next.begin(), next.end());
    const std::vector<Trap> informs = receiver.traps(2);
    ASSERT_EQ(informs.size(), 2u);
    expectV2(informs[0], "raise", "3124137600", "Gauge32");
    EXPECT_EQ(informs[0].bindings[4].value, "3");
    expectV2(informs[1], "clear", "3124137600", "Gauge32");
    EXPECT_EQ(informs[1].bindings[4].value, "0");

    // Delivered is delivered: a batch without alarms sends nothing more.
    CvSaTask* quiet = task(job(63, y2k()), 1);
    feed.enqueueTask(quiet);
    const std::vector<CvSaTask*> last = forwarded(sender, 1);
    out.insert(out.end(), last.begin(), last.end());
    sender.shutdown();
    EXPECT_EQ(receiver.traps(3, 1).size(), 2u);
    EXPECT_EQ(occurrences(err.text(), "not delivered"), 1u) << err.text();
    finish(out);
}

TEST_F(TrapSender, UnreachableManagersDoNotStopTheBatch) {
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    const int silent = traptest::freeUdpPort();
    CvSaSnmpTrapSender sender(feed, managers({{"", "2"},
                                              {"162@no-such-host.invalid", "2"},
                                              {std::to_string(silent) + "@127.0.0.1", "2"},
                                              {receiver.address(), "3"},
                                              {receiver.address(), "2"}}));
    CvSaTaskSink sink(sender);
    tvtest::Pair client;
    CvSaJob* j = job(52, y2k(), &client);
    CvSaTask* t = task(j, 1);
    alarm(t);
    t->setFailed(0);
    tvtest::CaptureStderr err;
    feed.enqueueTask(t);
    sender.startup();
    sink.startup();
    const std::string frames = framesUntil(client, "Job Finished");
    sink.shutdown();
    sender.shutdown();
    EXPECT_NE(frames.find("Job Finished"), std::string::npos) << frames;
    EXPECT_EQ(receiver.traps(1).size(), 1u);
    EXPECT_EQ(err.text().find("Exception caught"), std::string::npos) << err.text();
}

TEST_F(TrapSender, NoManagersSaidOnceAndTasksPass) {
    tvtest::CaptureStderr err;
    CvSaSnmpTrapSender sender(feed, {});
    CvSaTask* t = threeAlarms();
    const std::vector<CvSaTask*> out = batch(sender, {t});
    EXPECT_EQ(out, std::vector<CvSaTask*>{t});
    EXPECT_EQ(occurrences(err.text(), "no SNMP managers provided!"), 1u);
    finish(out);
}

TEST_F(TrapSender, BatchWithoutAlarmsSendsNothing) {
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    CvSaSnmpTrapSender sender(feed, managers({{receiver.address(), "2"}}));
    CvSaJob* j = job(53, y2k());
    CvSaTask* a = task(j, 1);
    CvSaTask* b = task(j, 2);
    const std::vector<CvSaTask*> out = batch(sender, {a, b});
    EXPECT_EQ(out.size(), 2u);
    for (CvSaTask* t : out) EXPECT_EQ(occurrences(logOf(t), "Task Sequence = "), 1u);
    EXPECT_EQ(receiver.traps(1, 1).size(), 0u);
    finish(out);
}

// A failure with one alarm is reported for the manager on standard error and in every
// task's log; the tasks are still forwarded.
TEST_F(TrapSender, FailureIsReportedPerManager) {
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    CvSaSnmpTrapSender sender(feed, managers({{receiver.address(), "2"}, {receiver.address(), "1"}}));
    CvSaJob* j = job(54, y2k());
    CvSaTask* a = task(j, 1);
    CvSaTask* b = task(j, 2);
    alarm(a)->definition = nullptr;
    tvtest::CaptureStderr err;
    const std::vector<CvSaTask*> out = batch(sender, {a, b});
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(occurrences(err.text(), "Exception caught in CvSaSnmpTrapSender::run(): "), 2u) << err.text();
    for (CvSaTask* t : out) EXPECT_EQ(occurrences(logOf(t), "Exception caught in CvSaSnmpTrapSender::run(): "), 2u);
    finish(out);
}

TEST_F(TrapSender, EnterpriseRootMustBeAnEnterpriseOid) {
    CvSaSnmpTrapSender sender(feed, managers({{"162@127.0.0.1", "2"}}));
    EXPECT_EQ(std::string(sender.enterpriseRoot().get_printable().data()), "1.3.6.1.4.1.32473");
    for (const char* bad : {"", "1.3.6.1.4.1", "1.3.6.1.2.1.5", "1.3.6.1.4.1.x", "1..3"})
        EXPECT_FALSE(sender.enterpriseRoot(bad)) << bad;
    EXPECT_TRUE(sender.enterpriseRoot("1.3.6.1.4.1.99.3"));
    EXPECT_EQ(std::string(sender.enterpriseRoot().get_printable().data()), "1.3.6.1.4.1.99.3");
}

}  // namespace
