#include "sysutil/tokenreader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <istream>

namespace {

// Waits until `fd` is readable. A wait interrupted by a signal goes on for the time that
// is left. False on time-out or failure.
bool waitReadable(int fd, int timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n > 0) return (p.revents & POLLNVAL) == 0;
        if (n == 0 || errno != EINTR) return false;
    }
}

}  // namespace

TokenFile::TokenFile(FILE* file, const char* delimiters, int eatWhiteAfterNewline)
    : FileCracker(delimiters, eatWhiteAfterNewline), file_(file) {
    if (file_) std::setbuf(file_, nullptr);
}

int TokenFile::isValid() {
    return file_ && !atEnd_ && !std::feof(file_);
}

// Reads with read(2) on the file's descriptor (its stdio buffering is off), which returns
// what a pipe holds instead of blocking until the whole request is there.
FileCracker::FieldStatus TokenFile::fillBuffer(int timeoutSeconds) {
    if (!file_) return NoInput;
    const int fd = fileno(file_);
    if (timeoutSeconds > 0 && !waitReadable(fd, timeoutSeconds)) return NoInput;
    washBuffer();
    ssize_t n;
    do {
        n = ::read(fd, data() + pos_, static_cast<size_t>(capacity_ - pos_));
    } while (n < 0 && errno == EINTR);
    FieldStatus st = GotField;
    if (n > 0) {
        end_ = pos_ + static_cast<int>(n);
    } else {
        end_ = pos_;
        if (n == 0 && capacity_ > pos_)
            atEnd_ = true;
        else
            st = NoInput;
    }
    data()[end_] = '\0';
    return st;
}

TokenStream::TokenStream(std::istream& in, const char* delimiters, int eatWhiteAfterNewline)
    : FileCracker(delimiters, eatWhiteAfterNewline), in_(in) {}

int TokenStream::isValid() {
    return in_.rdstate() == std::ios::goodbit;
}

FileCracker::FieldStatus TokenStream::fillBuffer(int) {
    washBuffer();
    std::streamsize got = 0;
    if (in_.good()) {
        in_.read(data() + pos_, capacity_ - pos_);
        got = in_.gcount();
    }
    FieldStatus st = GotField;
    if (got > 0) {
        end_ = pos_ + static_cast<int>(got);
    } else {
        end_ = pos_;
        if (!in_.eof()) st = NoInput;
    }
    data()[end_] = '\0';
    return st;
}
