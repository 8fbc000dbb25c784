#include "paramsets/logstream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

// The text of a printf conversion in a buffer of the size it needs.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string s(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size(), format, again);
    va_end(again);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

// libstdc++ keeps a file buffer's descriptor in a protected member; a pointer to that
// member, formed in a derived class, reads it from any file buffer.
struct FileDescriptorOf : std::filebuf {
    static int of(std::filebuf* buffer) {
        auto member = &FileDescriptorOf::_M_file;
        return (buffer->*member).fd();
    }
};

}  // namespace

void lsdefaulthandler(char* text) {
    std::cout << (text ? text : "") << std::flush;
}

Logstream::Logstream(Handler h) : handler(h ? h : lsdefaulthandler) {}

void Logstream::put(std::string text) {
    handler(text.data());
    if (teeFile_.empty()) return;
    std::ofstream tee(teeFile_, std::ios::app | std::ios::binary);
    if (tee) {
        tee << text << std::flush;
        return;
    }
    std::string parts[3] = {"Logstream::tee: Cannot open tee file ", teeFile_, ".\n"};
    for (std::string& part : parts) handler(part.data());
}

Logstream& Logstream::operator<<(const char* text) {
    put(text ? text : "");
    return *this;
}

Logstream& Logstream::operator<<(int value) {
    put(formatted("%*d", intWidth, value));
    return *this;
}

Logstream& Logstream::operator<<(long value) {
    put(formatted("%*ld", longWidth, value));
    return *this;
}

Logstream& Logstream::operator<<(double value) {
    put(formatted("%*.*f", doubleWidth, precision, value));
    return *this;
}

Logstream& Logstream::operator<<(char c) {
    put(std::string(1, c));
    return *this;
}

void Logstream::tee(const char* fileName) {
    if (fileName && *fileName) teeFile_ = fileName;
}

Logstream& endl(Logstream& stream) {
    return stream << "\n";
}

RouteStreams::RouteStreams(std::ofstream& logFile) {
    if (!logFile.good() || !logFile.is_open()) {
        std::cerr << "RouteStreams::RouteStreams(ofstream& logFile). Program error - "
                     "Initializing streams with bad log file."
                  << std::endl;
        return;
    }
    const int fd = FileDescriptorOf::of(logFile.rdbuf());
    if (fd < 0) return;
    logFile.flush();
    std::cout.flush();
    std::cerr.flush();
    valid = 1;
    if (::dup2(fd, STDOUT_FILENO) < 0) {
        std::cerr << "Error: Unable to install log file on stdout (" << std::strerror(errno) << ")"
                  << std::endl;
        valid = 0;
    }
    if (::dup2(fd, STDERR_FILENO) < 0) {
        std::cerr << "Error: Unable to install log file on stderr (" << std::strerror(errno) << ")"
                  << std::endl;
        valid = 0;
    }
}

RouteStreams::~RouteStreams() = default;

void CVTrace(const char* function, int, const RWCString& message, std::ostream& os) {
    std::string line = function ? function : "";
    if (line.size() < 40) line.append(40 - line.size(), ' ');
    line += "| ";
    line.append(message.view());
    line += '\n';
    os << line << std::flush;
}
