// traplisten -port <port>: prints every SNMP trap and inform that arrives on the UDP port
// as one TRAP element per line, until SIGTERM or SIGINT. Exit status 0, or 255 after a
// usage error or a failure.
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <thread>

#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "snmpwrap/snmp.h"
#include "sysutil/configerror.h"
#include "sysutil/version.h"
#include "traplisten/printenv.h"

int main(int argc, char** argv) {
    const RWEZone zone;
    // Form-file errors go to standard error, flushed (the library's sink without a log user).
    setConfigErrorLogUser(nullptr);
    // SIGTERM and SIGINT end the event loop from a thread of their own, so that the
    // program ends between two printed lines, never within one.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::thread signals([stopping] {
        int signal = 0;
        sigwait(&stopping, &signal);
        CvSnmpEventManager::stop();
    });
    auto finish = [&signals](int status) {
        pthread_kill(signals.native_handle(), SIGTERM);  // wakes the thread if still waiting
        signals.join();
        return status;
    };

    std::cout << versionString("traplisten", "%Y/%m/%d %H:%M:%S") << std::endl;
    try {
        PrintEnv env;
        if (!env.startup(argc, argv)) return finish(255);
        env.run();
    } catch (const CvException& e) {
        std::cerr << "Exception caught: " << e.why() << std::endl;
        const std::string context = e.context().str();
        if (!context.empty())
            std::cerr << "Context: " << context << (context.back() == '\n' ? "" : "\n") << std::flush;
        return finish(255);
    }
    return finish(0);
}
