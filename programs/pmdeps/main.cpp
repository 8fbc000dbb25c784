// pmdeps -service port@host [-file name] -d fullkey source ...: registers data dependencies
// with the process manager and stays connected until its parent ends. Exit status 0, or
// 255 after a failure.
#include <iostream>

#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "pmclients/pmdeps.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/version.h"

int main(int argc, char** argv) {
    const RWEZone zone;
    // Form-file errors go to standard error, flushed (the library's sink without a log user).
    setConfigErrorLogUser(nullptr);
    Args args(argc, argv);
    if (args.arg("-h")) {
        pmdepsUsage(std::cerr, RWEString(versionString("pmdeps", "%Y/%m/%d %H:%M:%S")));
        return 0;
    }
    const Arg* service = args.arg("-service");
    if (!service) {
        pmdepsUsage(std::cerr, "No cvpm service argument (-service).");
        return -1;
    }
    int code = 0;
    CvPMDeps deps(service->value());
    try {
        deps.process(args);
    } catch (const CvException& failure) {
        std::cerr << failure.why() << std::endl;
        code = -1;
    }
    return code;
}
