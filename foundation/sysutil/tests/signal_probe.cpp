// The program of the signal-handler tests. Its environment object routes SIGINT,
// SIGQUIT, SIGTERM, SIGILL, SIGBUS, SIGSEGV, SIGPIPE and SIGUSR1 to the default
// operations; its clean-up writes "tidy" on standard output under the output lock.
//
//   sysutil_signal_probe MODE
//
//   wait          prints "ready", then waits for signals
//   segv          prints "ready", then writes to a page it may not touch
//   newfail       calls the allocation-failure handler
//   newfail-noapp the same without any environment object
//   tidy-crash    as wait, but the clean-up itself faults after writing "tidy"
//   orphan        routes SIGTERM, destroys its environment object, prints "ready", waits
//   busy          as wait, but the main thread keeps reading a static object meanwhile
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "sysutil/errorhandler.h"
#include "tracelog/trace.h"

namespace {

volatile int* forbiddenPage() {
    void* p = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(p);
}

class ProbeApp : public Errorhandler {
  public:
    explicit ProbeApp(bool crashInTidy) : _crash(crashInTidy) {}
    void tidy() override {
        {
            RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
            std::cout << "tidy" << std::endl;
        }
        if (_crash) *forbiddenPage() = 1;
    }

  private:
    bool _crash;
};

void routeAll(Errorhandler& app) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGILL, SIGBUS, SIGSEGV, SIGPIPE, SIGUSR1})
        app.signal(sig);
}

[[noreturn]] void waitForever() {
    for (;;) ::pause();
}

// A static object with a heap buffer, destroyed at std::exit.
const std::string& busyText() {
    static const std::string text(64, 'x');
    return text;
}

void ready() {
    std::cout << "ready" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "newfail-noapp") == 0) {
        std::set_new_handler(newhandler);
        std::get_new_handler()();
        return 2;
    }
    if (std::strcmp(mode, "orphan") == 0) {
        {
            ProbeApp gone(false);
            gone.signal(SIGTERM);
        }
        ready();
        waitForever();
    }
    ProbeApp app(std::strcmp(mode, "tidy-crash") == 0);
    routeAll(app);
    if (std::strcmp(mode, "newfail") == 0) {
        std::get_new_handler()();
        return 2;
    }
    ready();
    if (std::strcmp(mode, "segv") == 0) *forbiddenPage() = 1;
    if (std::strcmp(mode, "busy") == 0) {
        volatile unsigned sum = 0;
        for (;;)
            for (char c : busyText()) sum = sum + static_cast<unsigned char>(c);
    }
    waitForever();
}
