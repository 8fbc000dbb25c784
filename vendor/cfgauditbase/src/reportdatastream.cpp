#include "cfgauditbase/reportdatastream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <ostream>

namespace {

// The process's file-creation mask as /proc/self/status shows it ("Umask:\t0022"), read
// without changing it; -1 when it cannot be read.
int currentUmask() {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return -1;
    int mask = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "Umask:", 6) != 0) continue;
        char* end = nullptr;
        const long v = std::strtol(line + 6, &end, 8);
        if (end != line + 6 && v >= 0 && v <= 0777) mask = static_cast<int>(v);
        break;
    }
    std::fclose(f);
    return mask;
}

}  // namespace

// The output stream over a descriptor opened with O_NOFOLLOW and O_CLOEXEC, which a
// std::ofstream cannot ask for; the buffer closes the descriptor. Without a buffer the
// stream is bad from the start.
struct ReportDataStream::File {
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    std::ostream os{nullptr};
    int fd = -1;
};

ReportDataStream::ReportDataStream(const RWEString& tag, const RWEString& filename)
    : RWCollectableString(tag), _file(std::make_unique<File>()), _filename(filename) {
    int fd;
    do fd = ::open(filename.data(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    _file->buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
    _file->fd = fd;
    _file->os.rdbuf(_file->buffer.get());  // clears the bad state of the empty stream
}

ReportDataStream::~ReportDataStream() {
    if (_file->buffer && _file->buffer->is_open()) _file->buffer->close();
}

std::ostream& ReportDataStream::stream() {
    return _file->os;
}

void ReportDataStream::close() {
    // A failed flush makes close() answer null as well; closing twice answers null.
    if (!_file->buffer || !_file->buffer->close()) _file->os.setstate(std::ios::failbit);
    _file->fd = -1;
}

int ReportDataStream::isValid() const {
    return _file->os.rdstate() == std::ios::goodbit ? 1 : 0;
}

int ReportDataStream::applyCreationMode() {
    if (_file->fd < 0) return 0;
    const int mask = currentUmask();
    if (mask < 0) return 0;  // unknown mask: the file keeps its private mode
    return ::fchmod(_file->fd, static_cast<mode_t>(0666 & ~mask)) == 0 ? 1 : 0;
}

void ReportDataStream::invalidate() {
    _file->os.setstate(std::ios::badbit);
}

ReportTransaction::ReportTransaction(ReportDataManager*) {}

ReportTransaction::~ReportTransaction() {
    for (RWCollectable* c : _streams) static_cast<ReportDataStream*>(c)->close();
}

void ReportTransaction::add(ReportDataStream* stream) {
    _streams.insert(stream);
}
