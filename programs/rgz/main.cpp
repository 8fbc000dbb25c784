// rgz: the report group program. The task manager starts one per report-group job; it
// runs the job's report tasks one at a time and reports each and the job as a whole.
// Exit status 0 when every task ended well, 255 otherwise.
#include <exception>
#include <iostream>
#include <memory>

#include "kitext/getdate.h"
#include "kitext/exception.h"
#include "rgz/reportgroupprocessor.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/version.h"

int main(int argc, char** argv) {
    RWEZone zone;
    const RWCString banner = versionString("rgz", "%Y/%m/%d %H:%M:%S");
    std::cout << banner.data() << "\n" << std::flush;
    int result = -1;
    {
        Args args(argc, argv);
        // The selector outlives the processor: the task link leaves it when the processor goes.
        std::unique_ptr<RGSelector> selector;
        ReportGroupProcessor processor(nullptr);
        selector = std::make_unique<RGSelector>(processor);
        processor.setSelector(selector.get());
        setConfigErrorLogUser(&processor);
        // A failure no inner handler takes fails the job: the task manager must not
        // record it as a success.
        try {
            if (processor.startup(args)) {
                processor.logError((RWEString("\n ") + banner.data() + "\n").data(), nullptr);
                processor.run();
                if (processor.bhUpdate()) processor.completeBusyHourJob();
                processor.logError((processor.preamble() + "Processing finished - exiting: " +
                                    RWEString(std::to_string(processor.errorCode())) + "\n")
                                       .data(),
                                   nullptr);
                processor.sendFinalStatus();
                processor.shutdown();
                result = processor.errorCode();
            } else {
                processor.logError((processor.preamble() + "Startup failed - exiting: " +
                                    RWEString(std::to_string(processor.errorCode())) + "\n")
                                       .data(),
                                   nullptr);
                result = -1;
            }
        } catch (std::exception& e) {
            std::cerr << "top level exception : " << e.what() << std::endl;
            processor.setExitStatus(-1);
            processor.sendStatus(-1, 5, RWEString("Report group failed. ") + e.what());
            processor.shutdown();
            result = -1;
        } catch (...) {
            std::cerr << "top level exception : unknown" << std::endl;
            processor.setExitStatus(-1);
            processor.sendStatus(-1, 5, "Report group failed. unknown exception");
            processor.shutdown();
            result = -1;
        }
        setConfigErrorLogUser(nullptr);
    }
    return result;
}
