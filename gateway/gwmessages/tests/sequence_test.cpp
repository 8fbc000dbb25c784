// The process-wide sequence numbers, in a program of their own so that its first message
// is the process's first.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "gwmessages/message.h"

TEST(MasterSequence, NumbersFromZeroAndCopiesKeepTheirs) {
    CvMessage first;
    CvMessage second;
    EXPECT_EQ(first.getMasterSequence(), 0u);
    EXPECT_EQ(second.getMasterSequence(), 1u);

    std::unique_ptr<CvMessage> clone(second.clone());
    EXPECT_EQ(clone->getMasterSequence(), 1u);
    EXPECT_EQ(clone->compareTo(&second), 0);
    EXPECT_EQ(second.compareTo(clone.get()), 0);
    EXPECT_EQ(first.compareTo(&second), -1);
    EXPECT_EQ(second.compareTo(&first), 1);

    // A new default of the species takes a new number; a copy keeps it.
    std::unique_ptr<RWCollectable> species(second.newSpecies());
    std::unique_ptr<RWCollectable> copy(second.copy());
    EXPECT_EQ(static_cast<CvMessage*>(species.get())->getMasterSequence(), 2u);
    EXPECT_EQ(static_cast<CvMessage*>(copy.get())->getMasterSequence(), 1u);
}

TEST(MasterSequence, ThreadsNeverShareANumber) {
    // The counter is wide enough that a long-running server never wraps it.
    static_assert(sizeof(CvMessage::nextMasterSequence()) == 8);
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < kEach; ++i) seen[t].push_back(CvMessage().getMasterSequence());
        });
    for (auto& t : threads) t.join();
    std::vector<std::uint64_t> all;
    for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}
