// docpublisher: the task program of an export job. It publishes the job's export definition
// to every remote server of its group and reports to the task manager. Exit status 0 when
// every task ended well, 255 otherwise, 1 when the task manager went away; a stop by signal
// ends the process by that signal once the failure is recorded.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "docpublisher/publisher.h"
#include "kitext/getdate.h"
#include "kitext/exception.h"
#include "sockipc/dispatcher.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/version.h"

namespace {

// _exit skips the buffers: write them out first.
[[noreturn]] void finish(CvDocPublisher& publisher, int status) {
    if (const int sig = publisher.stopSignal()) CvDocPublisher::endBySignal(sig);
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    RWEZone zone;
    std::cout << versionString("docpublisher", "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    Args args(argc, argv);
    Selector selector;
    // Never destroyed: the process ends by _exit, with the executor's threads possibly
    // still running.
    auto* publisher = new CvDocPublisher(&selector);
    setConfigErrorLogUser(publisher);
    try {
        publisher->startup(args);
        publisher->run();
        publisher->log((publisher->preamble() + "Processing finished - exiting: " +
                        RWEString(std::to_string(publisher->errorCode()).c_str()) + "\n")
                           .data(),
                       2);
        publisher->sendFinalStatus();
        finish(*publisher, publisher->errorCode());
    } catch (const CvException& e) {
        publisher->setExitStatus(-1);
        publisher->sendFinalStatus();
        publisher->logError((publisher->preamble() + "docpublisher failed - exiting: Error Code: " +
                             RWEString(std::to_string(publisher->errorCode()).c_str()) + "\n" +
                             e.asString() + "\n")
                                .data(),
                            nullptr);
        finish(*publisher, -1);
    }
}
