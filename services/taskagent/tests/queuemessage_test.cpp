#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "taskagent/queuemessage.h"

namespace {

std::atomic<int> deleted{0};

class Detail : public QueueMessageDetail {
  public:
    ~Detail() override { deleted.fetch_add(1); }
};

TEST(QueueMessage, CopiesAndAssignmentsShareTheDetailAndTheLastHandleDeletesIt) {
    deleted = 0;
    auto* detail = new Detail;
    {
        QueueMessage first(detail);
        {
            QueueMessage copy(first);
            EXPECT_EQ(detail->references(), 2);
            first = first;  // self-assignment changes nothing
            EXPECT_EQ(detail->references(), 2);
            QueueMessage other(new Detail);
            other = copy;  // lets go of its own detail, shares this one
            EXPECT_EQ(deleted, 1);
            EXPECT_EQ(other.detail(), detail);
            EXPECT_EQ(detail->references(), 3);
        }
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(detail->references(), 1);
    }
    EXPECT_EQ(deleted, 2);
}

TEST(QueueMessage, AHandleOfNullHoldsNothingAndCopiesSafely) {
    deleted = 0;
    QueueMessage empty(nullptr);
    QueueMessage copy(empty);
    QueueMessage other(new Detail);
    other = empty;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(other.detail(), nullptr);
    copy = copy;
    EXPECT_EQ(copy.detail(), nullptr);
}

TEST(QueueMessage, EightThreadsCopyingAndDroppingDeleteTheDetailOnce) {
    deleted = 0;
    {
        QueueMessage shared(new Detail);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&shared] {
                for (int i = 0; i < 20000; ++i) {
                    QueueMessage copy(shared);
                    QueueMessage again(nullptr);
                    again = copy;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(shared.detail()->references(), 1);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
}

}  // namespace
