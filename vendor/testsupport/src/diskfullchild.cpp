#include "vendortestsupport/diskfullchild.h"

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "kitext/exception.h"

namespace tvtest {

namespace {

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

DiskFullRun runWithFileSizeLimit(long limitBytes, const std::function<std::string()>& body) {
    DiskFullRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.report = "pipe failed";
        return run;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        run.report = "fork failed";
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(limitBytes);
        int code = 0;
        std::string text;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            text = "setrlimit failed";
            code = 2;
        } else {
            try {
                text = body();
            } catch (const CvException& e) {
                text = std::string("CvException: ") + e.why();
            } catch (...) {
                text = "unknown exception";
                code = 3;
            }
        }
        writeAll(fds[1], text);
        ::_exit(code);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.report.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace tvtest
