// IOU traps: results come out in the order they finish, a result ready before it was
// handed over is queued at once, failures are redeemed as thrown, a timed wait gives up,
// and a waiting kit thread notices its cancellation.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "kit/exceptions.h"
#include "kit/runnable.h"
#include "kit/thread.h"

TEST(IOUTrap, CompletionOrderAndFailures) {
    RWTIOUTrap<int> trap;
    RWTIOUResult<int> a, b, c;
    a.set(1);  // ready before it is handed over
    trap.setTrap(a);
    trap.setTrap(b);
    trap.setTrap(c);
    EXPECT_EQ(trap.entries(), 1u);
    std::thread finisher([&] {
        c.fail(std::make_exception_ptr(std::runtime_error("c failed")));
        b.set(2);
    });
    EXPECT_EQ(trap.getNext().redeem(), 1);
    RWTIOUResult<int> second = trap.getNext();
    EXPECT_THROW(second.redeem(), std::runtime_error);
    EXPECT_EQ(trap.getNext().redeem(), 2);
    finisher.join();

    RWTIOUResult<int> none;
    EXPECT_FALSE(trap.getNext(none, 20));
}

TEST(IOUTrap, LateResultAfterTheTrapIsGone) {
    RWTIOUResult<int> late;
    { RWTIOUTrap<int> trap; trap.setTrap(late); }
    late.set(3);  // must not touch the destroyed trap
    EXPECT_EQ(late.redeem(), 3);
}

TEST(IOUTrap, WaitingThreadIsCancelled) {
    RWTIOUTrap<int> trap;
    RWThread t = RWThreadFunction::make([&] { trap.getNext(); });
    t.start();
    EXPECT_EQ(t.requestCancellation(60000), RW_THR_COMPLETED);
    t.join();
    EXPECT_TRUE(t.canceled());
}
