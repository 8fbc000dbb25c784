// samplefeeder: writes one measurement file made from a stored sample, its times moved to
// the period that ends at the latest period boundary. Exit status 0, or -1 after a usage
// error or a failure.
#include <iostream>

#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "samplefeeder/dataenv.h"
#include "sysutil/version.h"

int main(int argc, char** argv) {
    const RWEZone zone;
    std::cout << versionString("samplefeeder", "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    try {
        DataEnv env;
        if (!env.startup(argc, argv)) return -1;
        env.run();
        return 0;
    } catch (const CvException& e) {
        std::cerr << "Exception caught: " << e.why() << "\n";
        if (!e.context().isNull()) std::cerr << "Context: " << e.context().data() << "\n";
        return -1;
    }
}
