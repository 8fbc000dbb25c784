#include "sysutil/uniquename.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>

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

TempFile::TempFile() : UniqueFilename(RWEString("CVRN")) {
    if (filename().isNull()) return;
    _stream = std::make_unique<std::ofstream>(filename().data(), std::ios::out | std::ios::trunc);
    if (!_stream->good()) {
        _stream.reset();
        unlink();  // the file made for the name is ours
    }
}

TempFile::~TempFile() {
    if (!_stream) return;
    _stream->close();
    _stream.reset();
    unlink();
}
