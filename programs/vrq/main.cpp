// vrq: the configuration report program. The report group processor starts one per
// configuration report task; it answers through its exit status (0, -1 or 20), its task
// log with the REASONTEXT lines, the super-file and the files it registers for the task.
#include <cstdlib>
#include <iostream>
#include <string>

#include "cfgreportprog/configenv.h"
#include "kitext/getdate.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"

namespace {

// Never destroyed: the process ends with exit while the signal thread may still use it.
HarnexConfigEnv* env = nullptr;

}  // namespace

int main(int argc, char** argv) {
    RWEZone zone;
    Args args(argc, argv);
    env = new HarnexConfigEnv();
    setConfigErrorLogUser(env);
    env->catchSignals();
    const int result = env->startup(args);
    const int status = env->currentExitStatus();
    const RWEString line = env->preamble() + (result ? "Processing finished - exiting: " : "Startup failed - exiting: ") +
                           RWEString(std::to_string(result ? status : -1)) + "\n";
    env->logError(line.data(), nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::exit(result ? status : -1);
}
