// CV_THREADPOOL_SIZE=2 (set for this program): the "CvGateway" pool gets two threads.
#include "testsupport/trafficmanagerfixture.h"

using tgm::Manager;

TEST_F(Manager, TwoThreadsLoadTheReport) { tgm::loadsWithThePoolSize(*this, 2, ""); }
