// CV_THREADPOOL_SIZE=abc (set for this program): no number, so one thread, traced once.
#include "testsupport/trafficmanagerfixture.h"

using tgm::Manager;

TEST_F(Manager, NoNumberGivesOneThreadAndTheLoadCompletes) {
    tgm::loadsWithThePoolSize(*this, 1, "CV_THREADPOOL_SIZE \"abc\" is no pool size of at least 1: 1 is used");
}
