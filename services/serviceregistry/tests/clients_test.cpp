// The client, provider and user sides against a hosted monitor over TCP, and the client
// against Python stand-ins that answer late.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "hostedmonitor.h"
#include "serviceregistry/client.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/socket.h"
#include "testing/thrown.h"

TEST(ServiceClient, NoMonitorMeansNoConnection) {
    tvtest::DeadPort dead;
    const RWEString address((dead.text() + "@127.0.0.1").c_str());
    tvtest::CaptureStderr err;
    EXPECT_EQ(tvtest::messageOf([&] { CvServiceProvider p(address, "RS", "x", ""); }),
              "CvServiceQuery::doQuery() - no connection");
    CvServiceUser user(address, "RS");
    EXPECT_FALSE(user.isConnectionValid());
    EXPECT_EQ(tvtest::messageOf([&] { user.bestProvider(); }),
              "CvServiceQuery::doQuery() - no connection");
    EXPECT_NE(err.text().find("Unable to connect."), std::string::npos);
}

TEST(ServiceClient, ProviderLoadAndUsersSpreadOverProviders) {
    HostedMonitor host;
    CvServiceProvider p1(host.address().c_str(), "RS", "4001@h", "1");
    EXPECT_EQ(p1.addResource(), 1);
    EXPECT_EQ(p1.freeResource(), 0);
    EXPECT_EQ(p1.load(), 0);
    CvServiceProvider p2(host.address().c_str(), "RS", "4002@h", "1");
    CvServiceUser user(host.address().c_str(), "RS");
    const RWEString first = user.bestProvider();
    const RWEString second = user.bestProvider();
    EXPECT_NE(first, second);
    EXPECT_TRUE((first == "4001@h" && second == "4002@h") || (first == "4002@h" && second == "4001@h"));
    CvServiceUser unknown(host.address().c_str(), "NOPE");
    EXPECT_EQ(unknown.bestProvider(), "");
    EXPECT_EQ(p1.requestPermission("DD_CONFIGURE"), 1);
    EXPECT_EQ(p2.requestPermission("DD_CONFIGURE"), 0);
}

TEST(ServiceClient, LateAnswerIsNotTakenForTheNextOne) {
    tvtest::PythonPeer peer(REGISTRY_PEER, {"late"});
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty());
    const RWEString address((port + "@127.0.0.1").c_str());
    CvServiceClient client(address);
    ASSERT_TRUE(client.isConnectionValid());
    EXPECT_EQ(tvtest::messageOf([&] { delete client.doQuery("<QUERY Name=\"A\"/>"); }),
              "Timed out waiting for response from service monitor: " + std::string(address.data()));
    EXPECT_TRUE(client.isConnectionValid());
    std::unique_ptr<CvXMLElement> answer(client.doQuery("<QUERY Name=\"B\"/>"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getAttribute("Seq"), "2");
    EXPECT_TRUE(peer.awaitText("GOT 2 <QUERY Name=\"B\"/>", 5));
}

TEST(ServiceClient, ThreadsShareOneProvider) {
    HostedMonitor host;
    CvServiceProvider shared(host.address().c_str(), "RS", "p@h", "");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                shared.addResource();
                shared.freeResource();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(shared.addResource(), 1);
}

TEST(ServiceClient, AnUnansweredRequestDoesNotStallTheNextOnes) {
    HostedMonitor host;
    CvServiceProvider provider(host.address().c_str(), "RS", "p@h", "");
    EXPECT_EQ(provider.addResource(), 1);
    // The monitor answers no QUERY on a provider's connection.
    EXPECT_EQ(tvtest::messageOf([&] { delete provider.doQuery("<QUERY Name=\"RS\"/>"); }),
              "Timed out waiting for response from service monitor: " + host.address());
    EXPECT_EQ(provider.addResource(), 2);
    EXPECT_EQ(provider.addResource(), 3);
    EXPECT_EQ(provider.freeResource(), 2);
    CvServiceUser user(host.address().c_str(), "RS");
    EXPECT_EQ(user.bestProvider(), "p@h");
}
