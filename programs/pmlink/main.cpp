// pmlink -service port@host [options]: commands the process manager. Exit status 0, or 255
// after a failure.
#include <iostream>

#include "pmclients/pmcommand.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/version.h"

int main(int argc, char** argv) {
    // Form-file errors go to standard error, flushed (the library's sink without a log user).
    setConfigErrorLogUser(nullptr);
    Args args(argc, argv);
    if (args.arg("-h")) {
        pmlinkUsage(std::cerr, RWEString(versionString("pmlink", "%Y/%m/%d %H:%M:%S")));
        return 0;
    }
    const RWEString process = pmlinkProcessName(args);
    const int immediate = args.arg("-immediate") ? 1 : 0;
    const Arg* service = args.arg("-service");
    if (!service) {
        pmlinkUsage(std::cerr, "No cvpm service argument (-service).");
        return -1;
    }
    // Without "@" the link completes the address with the local loopback host.
    CvPMCommand command(process, service->value(), immediate);
    command.process(args);
    return command.returnCode();
}
