// The out-of-memory handler. It runs when an allocation failed, so it allocates nothing:
// a static mutex, the reserve from malloc, write(2) and _exit only.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hubmain/dataservermain.h"

namespace {

constexpr size_t kReserveBytes = 32768;
const char kCritical[] = "Critical Error: Out of memory.\n";
const char kFatal[] = "Fatal Error: Out of Memory\n\n";

pthread_mutex_t reserveMutex = PTHREAD_MUTEX_INITIALIZER;
void* reserve = nullptr;

void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

}  // namespace

void set_cv_new_handler() {
    pthread_mutex_lock(&reserveMutex);
    if (!reserve) {
        reserve = std::malloc(kReserveBytes);
        std::set_new_handler(cv_new_handler);
    }
    pthread_mutex_unlock(&reserveMutex);
}

void cv_new_handler() {
    pthread_mutex_lock(&reserveMutex);
    if (!reserve) {
        writeAll(1, kFatal, sizeof kFatal - 1);
        _exit(-1);
    }
    std::free(reserve);
    reserve = nullptr;
    writeAll(2, kCritical, sizeof kCritical - 1);
    // Never through a symbolic link, never inherited.
    const int fd = ::open("Telvora_Out_Of_Memory",
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, kCritical, sizeof kCritical - 1);
        ::close(fd);
    }
    pthread_mutex_unlock(&reserveMutex);
    _exit(-1);
}
