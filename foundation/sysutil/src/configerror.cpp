#include "sysutil/configerror.h"

#include <atomic>
#include <iostream>

#include "sysutil/loguser.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

std::atomic<LogUser*> installedLogUser{nullptr};

}  // namespace

void setConfigErrorLogUser(LogUser* user) {
    installedLogUser.store(user, std::memory_order_release);
}

LogUser* configErrorLogUser() {
    return installedLogUser.load(std::memory_order_acquire);
}

void configenverrorhandler(const char* message) {
    if (!message) return;
    try {
        if (LogUser* user = configErrorLogUser()) {
            user->log(message, 1);
            return;
        }
        cvWriteText(std::cerr, message);
    } catch (...) {
        // The sink reports; it never changes the caller's course.
    }
}
