// cvpm: the process manager; starts, watches and stops the system's services and serves
// its clients on one socket (exit 0 after a normal end or -h, 255 when start-up or the
// run fails).
#include "procmgr/processmanager.h"

namespace {

// Which optional services exist is decided by the environment as the program is loaded.
const bool switchesRecorded = (CvProcessManager::recordEnvironmentSwitches(), true);

}  // namespace

int main(int argc, char** argv) {
    (void)switchesRecorded;
    return cvpmMain(argc, argv);
}
