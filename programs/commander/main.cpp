// commander: loads one settled input file through the loader jobs of its commander id,
// moves it to the ok or fail directory, records its file-load event and joins the logs.
// The exit status says how the load went (0 when every loader ended with 0).
#include <iostream>

#include "intake/commanderenv.h"
#include "sysutil/version.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"

namespace {

int run(int argc, char** argv) {
    std::cout << versionString("commander", "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    Args args(argc, argv);
    CommanderEnv env;
    setConfigErrorLogUser(&env);
    if (!env.parseArgs(args)) {
        setConfigErrorLogUser(nullptr);
        configenverrorhandler("commander: Cannot start due to bad arguments.\n");
        CommanderEnv::doUsage();
        return env.exitStatus();
    }
    if (env.startup()) env.process();
    const int status = env.exitStatus();
    setConfigErrorLogUser(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    std::cout.flush();
    std::cerr.flush();
    return status;
}
