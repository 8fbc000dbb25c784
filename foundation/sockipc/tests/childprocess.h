// Child processes for the end-to-end tests: start a program with its output captured,
// read lines with a bounded wait, run a program to its end with a bound, stop it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testchild {

class Child {
  public:
    // Starts argv[0] with standard output on a pipe and standard error in errFile
    // (when given).
    Child(const std::vector<std::string>& args, const std::string& errFile = "") {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (!errFile.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        _out = out[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        stop();
        if (_out >= 0) ::close(_out);
    }

    pid_t pid() const { return _pid; }

    // The next line of standard output, or "" when none came within `seconds`.
    std::string readLine(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const size_t nl = _buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readMore(static_cast<int>(left.count()))) return "";
        }
    }

    // Everything up to the end of standard output, waiting at most `seconds`, then the
    // exit status (-1 when it had to be killed).
    int finish(int seconds, std::string* output) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readMore(static_cast<int>(left.count()))) break;
        }
        if (output) *output = _buffer;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return stop(left.count() > 0 ? static_cast<int>(left.count()) : 0);
    }

    // Waits up to graceMs for the child to end, then ends it (SIGTERM, then SIGKILL after
    // 10 s); its exit status, -1 when it did not exit normally.
    int stop(int graceMs = 0) {
        if (_pid <= 0) return _status;
        int status = 0;
        pid_t r = waitFor(status, graceMs);
        if (r == 0) {
            ::kill(_pid, SIGTERM);
            r = waitFor(status, 10000);
        }
        if (r == 0) {
            ::kill(_pid, SIGKILL);
            r = ::waitpid(_pid, &status, 0);
        }
        _pid = -1;
        _status = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return _status;
    }

  private:
    // The pid once the child has ended, 0 while it runs after `ms`, -1 on error.
    pid_t waitFor(int& status, int ms) {
        for (int waited = 0;; waited += 10) {
            const pid_t r = ::waitpid(_pid, &status, WNOHANG);
            if (r != 0 || waited >= ms) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // False at the end of output or when nothing came in time.
    bool readMore(int milliseconds) {
        pollfd p{_out, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(_out, buf, sizeof buf);
        if (n <= 0) return false;
        _buffer.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t _pid = -1;
    int _out = -1;
    int _status = -1;
    std::string _buffer;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testchild
