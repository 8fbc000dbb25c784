#include "sysutil/uniquename.h"

#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <ostream>

#include <cerrno>

#include "uniquefile.h"

const RWEString UniqueFilename::_standard_exclude("/\\\t\r\n\v!@%^&*|`':;?\"");

UniqueFilename::~UniqueFilename() = default;

void UniqueFilename::generate() {
    doGenerate(nullptr, nullptr);
}

void UniqueFilename::generate(const RWEString& prefix) {
    doGenerate(nullptr, prefix.data());
}

void UniqueFilename::generate(const RWEString& directory, const RWEString& prefix) {
    doGenerate(directory.data(), prefix.data());
}

void UniqueFilename::generate(const RWEString& directory, const RWEString& prefix,
                              const RWEString& exclude, const char* suffix) {
    RWEString cleaned = prefix.reduce(exclude + _standard_exclude);
    if (suffix) cleaned += suffix;
    doGenerate(directory.data(), cleaned.data());
}

void UniqueFilename::doGenerate(const char* directory, const char* prefix) {
    // Without a prefix the name starts as the classic service's names do.
    const RWEString start = prefix && *prefix ? RWEString(prefix) : RWEString("file");
    _name = sysutil::createUniqueFile(
        sysutil::temporaryDirectory(directory ? RWEString(directory) : RWEString()), start);
}

void UniqueFilename::unlink() {
    if (_name.isNull()) return;
    while (::unlink(_name.data()) != 0 && errno == EINTR) {
    }
}

TempFilename::TempFilename(int removeAtEnd) : _removeAtEnd(removeAtEnd) {}

TempFilename::TempFilename(const RWEString& directory, const RWEString& prefix, int removeAtEnd)
    : UniqueFilename(directory, prefix), _removeAtEnd(removeAtEnd) {}

TempFilename::~TempFilename() {
    if (_removeAtEnd) unlink();
}

// The output stream on a descriptor opened close-on-exec (a std::ofstream cannot ask
// for that); the buffer closes the descriptor.
struct TempFile::Stream {
    explicit Stream(int fd) : buffer(fd, std::ios::out), os(&buffer) {}
    __gnu_cxx::stdio_filebuf<char> buffer;
    std::ostream os;
};

TempFile::TempFile() : UniqueFilename(RWEString("CVRN")) {
    if (filename().isNull()) return;
    int fd;
    do fd = ::open(filename().data(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        unlink();  // the file made for the name is ours
        return;
    }
    _stream = std::make_unique<Stream>(fd);
}

TempFile::~TempFile() {
    if (!_stream) return;
    _stream.reset();
    unlink();
}

std::ostream& TempFile::os() {
    return _stream->os;
}
