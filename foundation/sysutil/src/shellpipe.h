// A shell command with a pipe to its standard input or from its standard output: the
// library's form of popen. The pipe is close-on-exec (no later child inherits it), the
// stream's writes report a command that stopped reading as EPIPE instead of raising
// SIGPIPE, and close() waits for exactly this command. The command starts with SIGCHLD
// unblocked, whatever the calling thread holds.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <streambuf>

namespace sysutil {

class ShellPipe {
  public:
    ShellPipe() = default;
    ~ShellPipe();
    ShellPipe(const ShellPipe&) = delete;
    ShellPipe& operator=(const ShellPipe&) = delete;

    // Runs `command` with /bin/sh -c; mode "r" reads its output, "w" feeds its input
    // (popen's letters, an "e" allowed and implied). False when it could not be started.
    bool open(const char* command, const char* mode);
    bool isOpen() const { return _fd != -1; }
    int fd() const { return _fd; }
    // A standard I/O stream over the pipe, made on first use; null when not open.
    FILE* stream();
    // Closes the stream and the pipe and waits for the command: its wait status, or -1
    // when nothing was open or the wait failed.
    int close();

  private:
    int _fd = -1;
    pid_t _pid = -1;
    bool _reading = false;
    FILE* _file = nullptr;
};

// A stream buffer of 512 bytes over a descriptor it does not own; writes never raise
// SIGPIPE.
class FdStreamBuf : public std::streambuf {
  public:
    explicit FdStreamBuf(int fd) : _fd(fd) {}
    ~FdStreamBuf() override;

  protected:
    int_type underflow() override;
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    bool flushOut();
    int _fd;
    char _in[512];
    char _out[512];
    bool _outSet = false;
};

}  // namespace sysutil
