// The producer-consumer value queue: values kept in order and handed over whole (a shared
// pointer's last holder is the reader), tryRead never waits, closing fails both ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/exceptions.h"
#include "kit/pcqueue.h"

TEST(KitPCValQueue, ValuesInOrderTryReadWithoutWaitingAndClosed) {
    RWTPCValQueue<std::shared_ptr<std::string>> q;
    std::shared_ptr<std::string> out;
    EXPECT_FALSE(q.tryRead(out));
    EXPECT_EQ(out, nullptr);
    auto first = std::make_shared<std::string>("first");
    q.write(first);
    q.write(std::make_shared<std::string>("second"));
    EXPECT_EQ(first.use_count(), 2);
    EXPECT_EQ(q.entries(), 2u);
    ASSERT_TRUE(q.tryRead(out));
    EXPECT_EQ(*out, "first");
    out.reset();
    EXPECT_EQ(first.use_count(), 1);  // the queue kept no copy
    EXPECT_EQ(*q.read(), "second");
    EXPECT_FALSE(q.read(out, 20));
    q.close();
    EXPECT_THROW(q.write(first), RWTHRClosedException);
    EXPECT_THROW(q.tryRead(out), RWTHRClosedException);
}

TEST(KitPCValQueue, WritersOnOtherThreadsLoseNothing) {
    RWTPCValQueue<int> q;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&q, w] {
            for (int i = 0; i < 250; ++i) q.write(w * 1000 + i);
        });
    for (std::thread& t : writers) t.join();
    std::vector<int> last(4, -1);
    int value = 0, count = 0;
    while (q.tryRead(value)) {
        const int w = value / 1000, i = value % 1000;
        EXPECT_EQ(i, last[w] + 1);  // each writer's values in its order
        last[w] = i;
        ++count;
    }
    EXPECT_EQ(count, 1000);
}
