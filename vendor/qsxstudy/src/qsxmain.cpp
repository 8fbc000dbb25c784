#include <cstdlib>
#include <iostream>
#include <string>

#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxprocessor.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"

namespace {

[[noreturn]] void leave(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
}

}  // namespace

void qsxMain(int argc, char** argv) {
    // "qsx -terminateStopWait": the seconds a terminate request lets a stop go on, as this
    // program reads CV_QSX_TERMINATE_STOP_WAIT (a refusal on standard error), for the
    // scripts that must wait on it; no job runs.
    if (argc == 2 && std::string(argv[1]) == "-terminateStopWait") {
        std::cout << QSXConnection::settings().terminateStopWait << std::endl;
        leave(0);
    }
    RWEZone zone;
    Args args(argc, argv);
    QSXProcessor processor(nullptr);
    QSXSelector selector(processor);
    processor.setSelector(&selector);
    setConfigErrorLogUser(&processor);
    try {
        if (!processor.startup(args)) {
            processor.logError((processor.preamble() + "Startup failed - exiting: " +
                                RWEString(std::to_string(processor.currentExitStatus())) + "\n")
                                   .data(),
                               nullptr);
            processor.tidy();
        }
        processor.run();
        processor.logError((processor.preamble() + "Processing finished - exiting: " +
                            RWEString(std::to_string(processor.currentExitStatus())) + "\n")
                               .data(),
                           nullptr);
        processor.sendFinalStatus();
        leave(processor.currentExitStatus());
    } catch (const CvException& e) {
        const char* why = e.why();
        processor.logError((RWEString("Top level exception - exiting: -1\n") + (why ? why : "") + "\n").data(),
                           nullptr);
        processor.tidy();
    }
    leave(-1);
}
