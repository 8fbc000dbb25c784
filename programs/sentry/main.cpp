// sentry: watches the Sentry rows' directories and starts a commander for every settled
// file (exit 0 when the monitor ends, 255 for refused arguments or a failed start, 5 after
// a termination signal).
#include <iostream>

#include "intake/sentryenv.h"
#include "sysutil/version.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"

namespace {

int run(int argc, char** argv) {
    std::cout << versionString("sentry", "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    Args args(argc, argv);
    SentryEnv env;
    setConfigErrorLogUser(&env);
    if (!env.parseArgs(args)) {
        setConfigErrorLogUser(nullptr);
        configenverrorhandler(SentryEnv::usage());
        return -1;
    }
    if (!env.startup()) {
        configenverrorhandler(SentryEnv::usage());
        setConfigErrorLogUser(nullptr);
        return -1;
    }
    const int result = env.mainLoop();
    setConfigErrorLogUser(nullptr);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    std::cout.flush();
    std::cerr.flush();
    return status;
}
