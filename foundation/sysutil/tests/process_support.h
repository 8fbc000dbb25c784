// Helpers of the tests that start child processes: argument vectors, bounded reads and
// waits (a test that would hang fails instead), a descriptor captured into a file, and
// environment variables set for the life of an object.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// How long a test waits for a child before it fails; far above any real need.
inline constexpr int kBoundMillis = 20000;

// A null-terminated argument vector that owns its strings.
class Argv {
  public:
    Argv(std::initializer_list<std::string> args) : strings_(args) {
        for (auto& s : strings_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    char* const* get() { return ptrs_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> ptrs_;
};

// Everything up to end of file; fails the test when nothing arrives within the bound.
inline std::string readToEnd(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kBoundMillis) <= 0) {
            ADD_FAILURE() << "no end of file on descriptor " << fd;
            return text;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return text;
        text.append(buf, static_cast<size_t>(n));
    }
}

// Reaps the child within the bound (SIGKILL and a failure otherwise); its wait status.
inline int reapChild(pid_t pid) {
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMillis);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) {
            ADD_FAILURE() << "child " << pid << " cannot be waited for";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "child " << pid << " did not end";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// True when `condition` holds within the bound.
template <class F>
bool eventually(F condition) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMillis);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Sends one of the process's own descriptors (standard output or error) into a file
// for the life of the object.
class DescriptorCapture {
  public:
    DescriptorCapture(int fd, const std::string& file) : fd_(fd) {
        saved_ = ::dup(fd);
        const int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(f, fd);
        ::close(f);
    }
    ~DescriptorCapture() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    DescriptorCapture(const DescriptorCapture&) = delete;
    DescriptorCapture& operator=(const DescriptorCapture&) = delete;

  private:
    int fd_;
    int saved_;
};

// Sets (or, with nullopt, unsets) an environment variable; the old state comes back.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};
