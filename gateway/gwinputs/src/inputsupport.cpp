#include "inputsupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace gwinputs {

namespace {
const CvEnvironment serverTrace("EVENT_SERVER_TRACE");
}

bool serverTracing() { return serverTrace.intValue() != 0; }

void errorLine(const std::string& text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cerr << text << std::endl;
}

void outputLine(const std::string& text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cout << text << std::endl;
}

std::string now() { return RWTime().asString().data(); }

int keepOffStdin(int fd) {
    if (fd != 0) return fd;
    const int moved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ::close(0);
    return moved;
}

void nap(int seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace gwinputs
