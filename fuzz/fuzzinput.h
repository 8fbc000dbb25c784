// Helpers shared by the fuzz targets: the input as text, split into parts, and the check
// that turns a broken invariant into a crash the fuzzer keeps.
#pragma once

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

inline std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The input cut at each `separator` byte into at most `parts` pieces (the last keeps the
// rest), so that one input can carry a pattern and a subject, a text and a format.
inline std::vector<std::string> split(const std::string& in, char separator, size_t parts) {
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < parts) {
        const size_t at = in.find(separator, start);
        if (at == std::string::npos) break;
        out.push_back(in.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(in.substr(start));
    while (out.size() < parts) out.emplace_back();
    return out;
}

// The text up to its first NUL: what a C-string interface sees.
inline std::string cstr(const std::string& s) {
    return s.substr(0, s.find('\0'));
}

// A broken invariant is a fault the fuzzer must keep, like a crash.
inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// A socket pair whose end pair[1] has had the input written to it (as much as the socket
// takes); false when no pair could be made. The caller closes both ends.
inline bool socketWithInput(const uint8_t* data, size_t size, int pair[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(pair[1], data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    return true;
}

// The input as a file that readers open by name: an anonymous memory file, so that the
// fuzzer writes nothing to disk.
class MemFile {
  public:
    explicit MemFile(const std::string& content) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
        check(fd_ >= 0, "memfd_create failed");
        for (size_t done = 0; done < content.size();) {
            const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
            check(n > 0, "write to the memory file failed");
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemFile() { ::close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

// The lines of a delimited data file (cut at each newline; a last line without one counts),
// each cut at every separator byte: what the mapped-file readers should see.
inline std::vector<std::vector<std::string>> delimitedLines(const std::string& content,
                                                            char separator) {
    std::vector<std::vector<std::string>> out;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::vector<std::string> fields{""};
        for (size_t i = start; i < end; ++i) {
            if (content[i] == separator)
                fields.emplace_back();
            else
                fields.back() += content[i];
        }
        out.push_back(std::move(fields));
        start = end + 1;
    }
    return out;
}

}  // namespace fuzz
