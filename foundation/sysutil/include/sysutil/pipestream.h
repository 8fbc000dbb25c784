// Talking to a shell command through a pipe, and the process-wide broken-pipe switch.
// The pipes are close-on-exec, and writing to a command that stopped reading fails with
// EPIPE rather than ending the process, whether or not handlepipe() was called.
#pragma once

#include <cstdio>
#include <istream>
#include <memory>

namespace sysutil {
class ShellPipe;
class FdStreamBuf;
}  // namespace sysutil

class PipeStream {
  public:
    // Runs `command` through the shell: mode "r" reads its standard output, "w" writes
    // its standard input.
    PipeStream(const char* command, const char* mode);
    // Closes the pipe if still open, waiting for the command.
    virtual ~PipeStream();
    PipeStream(const PipeStream&) = delete;
    PipeStream& operator=(const PipeStream&) = delete;

    virtual int good();
    // Closes the pipe and waits: the command's wait status (-1 when the wait failed);
    // 0 when the pipe was not open.
    virtual int close();
    // The stream of the pipe, null when not open. Never fclose it; close() does.
    FILE* stream();

  protected:
    int descriptor() const;

  private:
    std::unique_ptr<sysutil::ShellPipe> _pipe;
};

// A command's output read as an input stream through a 512-byte buffer.
class PipeIFStream : public PipeStream, public std::istream {
  public:
    // Failed state from the start when the command could not be started.
    explicit PipeIFStream(const char* command);
    ~PipeIFStream() override;

    // Non-zero while the pipe is open and the stream has met no error or end of file.
    int good() override;
    int close() override;

  private:
    std::unique_ptr<sysutil::FdStreamBuf> _buf;
};

// Makes the process ignore SIGPIPE, in all threads and in children started later.
void handlepipe();
