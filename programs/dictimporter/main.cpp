// dictimporter: the dictionary importer task program. The task manager starts one per
// dictionary import job; it merges the dictionary of every remote server of the job into
// the local one and reports each task and the job. Exit status 0 when every import went
// through, 255 otherwise; an exit request ends the job as failed and the process by its
// signal.
#include <exception>
#include <iostream>

#include "dictimporter/dictimporter.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "sockipc/dispatcher.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/version.h"

int main(int argc, char** argv) {
    RWEZone zone;
    std::cout << versionString("dictimporter", "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    int result = 0;
    int endSignal = 0;
    {
        Args args(argc, argv);
        Selector selector;
        CvDictImporter importer(&selector);
        setConfigErrorLogUser(&importer);
        try {
            importer.processArguments(args);
            importer.run();
            importer.log((importer.preamble() + "Processing finished - exiting: " +
                          RWEString(std::to_string(importer.currentExitStatus())) + "\n")
                             .data(),
                         2);
            importer.sendFinalStatus();
            result = importer.currentExitStatus();
        } catch (const CvException& e) {
            importer.sendFinalStatus();
            importer.logError((importer.preamble() + "Failed - exiting: Error Code: " +
                               RWEString(std::to_string(importer.currentExitStatus())) + "\n" +
                               e.why() + "\n")
                                  .data(),
                              nullptr);
            result = -1;
        } catch (const std::exception& e) {
            // Not a failure of the import's own making (a thread that could not start).
            importer.setExitStatus(-1);
            importer.sendFinalStatus();
            importer.logError((importer.preamble() + "Failed - exiting: Error Code: -1\n" +
                               e.what() + "\n")
                                  .data(),
                              nullptr);
            result = -1;
        }
        endSignal = importer.exitSignal();
        setConfigErrorLogUser(nullptr);
    }
    // An import ended by a signal ends the process by it, so the task manager records it.
    if (endSignal != 0) {
        std::cout.flush();
        std::cerr.flush();
        CvDictImporter::endBySignal(endSignal);
    }
    return result;
}
