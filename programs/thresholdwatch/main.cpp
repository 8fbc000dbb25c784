// thresholdwatch: the threshold-alarm engine. Takes SOFTALARM jobs on its command socket,
// evaluates their alarm definitions over report values and delivers the alarms as SNMP
// traps or through the database alarm queue (exit 0 after an orderly stop, 1 when start-up
// or the run fails).
#include <cstdlib>
#include <iostream>
#include <memory>

#include "engine/saengine.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "sysutil/rollinglog.h"
#include "sysutil/version.h"

int main(int argc, char** argv) {
    const RWEZone zone;
    std::cout << versionString("thresholdwatch", "%Y/%m/%d %H:%M:%S") << std::endl;
    try {
        // A login the environment cannot give ends the program like any start-up error.
        auto* engine = new CvSaEngine(std::cerr);
        theSaEngine = engine;
        std::unique_ptr<RollingLog> log;
        const char* rolling = std::getenv("CV_SA_ROLLINGLOG");
        if (rolling && *rolling) {
            log = std::make_unique<RollingLog>("thresholdwatch", rolling);
            log->checkForTomorrow();
        }
        engine->startup(argc, argv);
        engine->run(log.get());
        engine->setExitStatus(0);
        delete engine;
        theSaEngine = nullptr;
    } catch (const CvException& e) {
        // The process ends at once: the stages made so far are left as they are.
        std::cerr << "Exception Raised: " << e.why() << std::endl;
        std::_Exit(1);
    }
    return 0;
}
