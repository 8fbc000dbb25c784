#include "sysutil/compressedfile.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <istream>
#include <ostream>

#include "kitext/rwestring.h"
#include "shellpipe.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment compressCommand("COMPRESSCOMMAND");
CvEnvironment uncompressCommand("UNCOMPRESSCOMMAND");
CvEnvironment compressExtension("COMPRESSEXTENSION");

RWEString setting(const CvEnvironment& variable, const char* builtIn) {
    return variable.isSet() ? RWEString(variable.text()) : RWEString(builtIn);
}

bool endsWith(const RWEString& name, const RWEString& ending) {
    return name.length() >= ending.length() &&
           name.view().substr(name.length() - ending.length()) == ending.view();
}

bool fileExists(const RWEString& name) {
    return ::access(name.data(), F_OK) == 0;
}

// The name as one shell word that the shell takes literally.
RWEString shellWord(const char* name) {
    RWEString word = "'";
    for (const char* p = name; *p; ++p) {
        if (*p == '\'')
            word += "'\\''";
        else
            word += *p;
    }
    return word + "'";
}

void holdChildSignal(int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    ::pthread_sigmask(how, &set, nullptr);
}

}  // namespace

CompressedFile::CompressedFile(const char* name, const char* mode, int compress)
    : _piped(compress), _pipe(std::make_unique<sysutil::ShellPipe>()) {
    CompressedFile::open(name, mode);
}

CompressedFile::~CompressedFile() {
    CompressedFile::close();
}

void CompressedFile::open(const char* name, const char* mode) {
    if (mode && RWEString(mode) == "r")
        openForReading(name);
    else
        openForWriting(name);
}

void CompressedFile::openForReading(const char* name) {
    const RWEString file = name ? name : "";
    const RWEString extension = setting(compressExtension, ".Z");
    const RWEString command = setting(uncompressCommand, " uncompress < ");
    if (endsWith(file, extension)) {
        openCommand(command, file, "r");
    } else if (fileExists(file)) {
        _piped = 0;
        _stream = std::fopen(file.data(), "re");
    } else if (fileExists(file + extension)) {
        openCommand(command, file + extension, "r");
    } else {
        _piped = 0;
    }
}

void CompressedFile::openForWriting(const char* name) {
    const RWEString file = name ? name : "";
    const RWEString extension = setting(compressExtension, ".Z");
    const RWEString command = setting(compressCommand, "compress >");
    if (endsWith(file, extension)) {
        openCommand(command, file, "w");
    } else if (!_piped) {
        _stream = std::fopen(file.data(), "we");
    } else {
        openCommand(command, file + extension, "w");
    }
}

void CompressedFile::openCommand(const char* commandText, const char* name, const char* mode) {
    _piped = 1;
    _reading = mode[0] == 'r';
    holdChildSignal(SIG_BLOCK);
    const RWEString command = RWEString(commandText) + shellWord(name);
    if (_pipe->open(command.data(), mode)) _stream = _pipe->stream();
    if (_stream) {
        _holdingChildSignal = true;
    } else {
        _pipe->close();
        holdChildSignal(SIG_UNBLOCK);
    }
}

int CompressedFile::close() {
    if (!_stream) return 1;
    int ok;
    if (_pipe->isOpen()) {
        const bool streamOk = (_reading || std::fflush(_stream) == 0) && !std::ferror(_stream);
        const int status = _pipe->close();  // closes the stream too
        // A reader that stops early ends the decompressor with SIGPIPE, its own choice; a
        // shell in between reports that as exit status 128 + SIGPIPE.
        const bool stoppedReading =
            _reading && ((WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
                         (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE));
        ok = streamOk && status != -1 &&
             (stoppedReading ||
              (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)));
        if (_holdingChildSignal) holdChildSignal(SIG_UNBLOCK);
        _holdingChildSignal = false;
    } else {
        ok = std::fclose(_stream) == 0;
    }
    _stream = nullptr;
    return ok ? 1 : 0;
}

int CompressedFile::descriptor() const {
    if (_pipe->isOpen()) return _pipe->fd();
    return _stream ? ::fileno(_stream) : -1;
}

// ---- CompressedStream ----

struct CompressedStream::Buffer : sysutil::FdStreamBuf {
    using sysutil::FdStreamBuf::FdStreamBuf;
};

CompressedStream::CompressedStream(const char* name, const char* mode, int compress)
    : _file(name, mode, compress) {
    if (!_file) return;
    _buffer = std::make_unique<Buffer>(_file.descriptor());
    if (mode && RWEString(mode) == "r")
        _in = std::make_unique<std::istream>(_buffer.get());
    else
        _out = std::make_unique<std::ostream>(_buffer.get());
}

CompressedStream::~CompressedStream() {
    close();
}

int CompressedStream::good() const {
    if (_out) return _out->rdstate() == std::ios::goodbit ? 1 : 0;
    if (_in) return _in->rdstate() == std::ios::goodbit ? 1 : 0;
    return 0;
}

void CompressedStream::close() {
    if (_out) {
        _out->clear();
        _out->flush();
        _out.reset();
    } else if (_in) {
        _in.reset();
    }
    _buffer.reset();
}
