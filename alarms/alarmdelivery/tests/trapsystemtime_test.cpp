// The trap sender with CV_SA_TRAP_SYSTEM_TIME on (set for this program): the alarm and
// generation times travel as Integer32 Unix seconds. Task logs go to the folder the test
// works in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarmdelivery/trapsender.h"
#include "stagesupport.h"
#include "testing/scratch.h"
#include "testing/trapreceiver.h"

using namespace stagetest;

TEST(TrapSystemTime, TimesAreUnixSeconds) {
    const tvtest::ScratchDir logs(tvtest::ScratchDir::Enter);
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    Feed feed;
    CvSaSnmpTrapSender sender(feed, {{SocketAddress(receiver.address().c_str()), "2"}});
    CvSaTask* t = task(job(61, y2k()), 1);
    alarm(t);
    feed.enqueueTask(t);
    sender.startup();
    const std::vector<CvSaTask*> out = forwarded(sender, 1);
    sender.shutdown();
    const std::vector<traptest::Trap> traps = receiver.traps(1);
    ASSERT_EQ(traps.size(), 1u);
    ASSERT_EQ(traps[0].bindings.size(), 11u);
    for (const size_t i : {3u, 6u}) {
        EXPECT_EQ(traps[0].bindings[i].type, "INTEGER");
        EXPECT_EQ(traps[0].bindings[i].value, "946684800");
    }
    for (CvSaTask* task : out) CvSaJob::removeAndDestroy(task);
}
