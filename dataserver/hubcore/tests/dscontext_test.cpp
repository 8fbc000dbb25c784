// Client contexts over connected loopback pairs: a peer that closed its end, items that
// agree or refuse to stop, and the client thread as a kit thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "hubcore/dscontext.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "testing/socket.h"

namespace {

struct Calls {
    std::vector<std::string> log;
};

class Item : public ContextItem {
  public:
    Item(const char* id, bool agrees, Calls& calls, bool throws = false)
        : _id(id), _agrees(agrees), _throws(throws), _calls(calls) {}
    ~Item() override { _calls.log.push_back(_id + ".deleted"); }
    RWEString id() const override { return _id; }
    void terminate() override { _calls.log.push_back(_id + ".terminate"); }
    bool canBeTerminated() override {
        _calls.log.push_back(_id + ".canBeTerminated");
        if (_throws) throw CvException("not yet");
        return _agrees;
    }
    void requestTermination() override { _calls.log.push_back(_id + ".requestTermination"); }

  private:
    std::string _id;
    bool _agrees, _throws;
    Calls& _calls;
};

int count(const Calls& c, const std::string& what) {
    int n = 0;
    for (const auto& s : c.log) n += s == what;
    return n;
}

// A kit thread that makes a context over the stream and waits at cancellation points.
struct ClientThread {
    std::shared_ptr<SmartPtr<DataServerContext>> context = std::make_shared<SmartPtr<DataServerContext>>();
    std::atomic<bool> ready{false};
    RWThread thread;

    ClientThread(SmartPtr<MTServerSocketStream> stream, Calls& calls) {
        thread = RWThreadFunction::make([this, stream, &calls] {
            *context = new DataServerContext(nullptr, stream, DataContent::XML, 1);
            (*context)->addContextItem(new Item("A", true, calls));
            (*context)->addContextItem(new Item("B", false, calls));
            ready = true;
            for (int i = 0; i < 3000; ++i) {
                rwServiceCancellation();
                rwSleep(5);
            }
        });
        thread.start();
        while (!ready) rwSleep(1);
    }
};

TEST(DataServerContext, APeerThatClosedIsNoticedItemsAreAskedAndTheClientThreadIsCancelled) {
    tvtest::Pair pair;
    SmartPtr<MTServerSocketStream> stream(new MTServerSocketStream(pair.near));
    Calls calls;
    ClientThread client(stream, calls);
    pair.closeFar();
    (*client.context)->checkStatus(0);
    client.thread.join();
    EXPECT_TRUE(client.thread.canceled());
    EXPECT_EQ(count(calls, "A.requestTermination"), 1);
    EXPECT_EQ(count(calls, "B.requestTermination"), 1);
    EXPECT_EQ(count(calls, "A.terminate") + count(calls, "B.terminate"), 0);

    try {
        (*client.context)->checkStatus(1);
        FAIL();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Client disconnect");
    }
    *client.context = nullptr;
    EXPECT_EQ(count(calls, "A.deleted") + count(calls, "B.deleted"), 2);
}

TEST(DataServerContext, AStreamWhoseLockIsHeldCountsAsAlive) {
    tvtest::Pair pair;
    SmartPtr<MTServerSocketStream> stream(new MTServerSocketStream(pair.near));
    Calls calls;
    ClientThread client(stream, calls);
    pair.closeFar();
    stream->streamLock().acquire();
    (*client.context)->checkStatus(1);
    stream->streamLock().release();
    EXPECT_TRUE(calls.log.empty());
    EXPECT_FALSE(client.thread.join(50));
    (*client.context)->checkStatus(0);
    client.thread.join();
}

TEST(DataServerContext, AnItemThatThrowsEndsTheCheckWithoutCancelling) {
    tvtest::Pair pair;
    SmartPtr<MTServerSocketStream> stream(new MTServerSocketStream(pair.near));
    Calls calls;
    ClientThread client(stream, calls);
    (*client.context)->addContextItem(new Item("0", true, calls, true));
    pair.closeFar();
    EXPECT_THROW((*client.context)->checkStatus(0), CvException);
    EXPECT_EQ(count(calls, "A.terminate") + count(calls, "B.terminate"), 0);
    EXPECT_FALSE(client.thread.join(50));
    client.thread.requestCancellation(5000);
}

TEST(DataServerContext, AContextWithoutASocketIsNeverGone) {
    Calls calls;
    DataServerContext context(nullptr, nullptr, DataContent::FFE, 1);
    context.addContextItem(new Item("A", true, calls));
    context.checkStatus(1);
    EXPECT_EQ(calls.log.size(), 0u);
}

TEST(DataServerContext, ItemsAreFoundAddedOnceAndOwned) {
    Calls calls;
    DataServerContext context(nullptr, nullptr, DataContent::XML, 0);
    auto* first = new Item("A", true, calls);
    EXPECT_EQ(context.findOrAddContextItem(first), first);
    Item second("A", true, calls);
    EXPECT_EQ(context.findOrAddContextItem(&second), first);
    context.addContextItem(&second);  // stays the caller's
    EXPECT_EQ(context.findContextItem("A"), first);
    EXPECT_EQ(context.findContextItem("none"), nullptr);
    EncryptionContextItem key("k1");
    EXPECT_EQ(key.id(), EncryptionContextItem::staticId());
    EXPECT_EQ(key.id(), "EncryptionContextItem");
    ContextDataItem<RWEString> data("EventOutputId", "7");
    EXPECT_EQ(data.id(), "EventOutputId");
}

}  // namespace
