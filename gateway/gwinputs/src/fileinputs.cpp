#include "gwinputs/fileinputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gwinputs/eventinputprocessor.h"
#include "inputsupport.h"

namespace {

constexpr int kChunk = 4095;
// What one dispatch pass takes from a pipe at most: a writer that never pauses must not
// hold the thread that serves the other inputs and the timers.
constexpr int kChunksPerPass = 16;

// Modification time of an open descriptor as kit time; time 0 when closed or unreadable.
RWTime modified(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return RWTime(0UL);
    return RWTime(static_cast<unsigned long>(st.st_mtime) + RWTime::posixOffset);
}

std::string openFailure(const std::string& path, int err) {
    return "Error: Unable to open input file " + path + " (" + std::strerror(err) + ")";
}

// The reopen loop shared by the file and pipe inputs: at least one attempt, a nap before
// every attempt but the first; open answers the descriptor.
template <class Input>
int reopen(Input& input, const std::string& path, int attempts, int napSeconds, const char* traceText) {
    if (path.empty()) return 0;
    const int tries = attempts > 0 ? attempts : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) gwinputs::nap(napSeconds);
        if (input.fd() > 0) input.closePipe();
        const int fd = input.openPipe(1);
        if (fd > 0) {
            input.opened();
            if (gwinputs::serverTracing()) gwinputs::outputLine(traceText + path);
            return 1;
        }
        if (fd == 0) return 0;
    }
    gwinputs::errorLine("Error: Failed to open input file " + path + " after " + std::to_string(attempts) +
                        " attempts.");
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- the file input

EventInputFile::EventInputFile(char* path, int attempts, int napSeconds, EventInputProcessor& processor)
    : EventInputDevice(processor),
      Dispatchable(&processor.selector()),
      _attempts(attempts),
      _napSeconds(napSeconds),
      _path(path ? path : "") {
    openPipe(0);
}

EventInputFile::~EventInputFile() { closePipe(); }

int EventInputFile::isValid() { return _fifo.fd() > 0 ? 1 : 0; }

int EventInputFile::openPipe(int report) {
    _allDataRead = 1;
    int fd = -1;
    int err = 0;
    if (!_opened) {
        // Created owner-only whatever the umask: only the service account may add lines.
        fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fchmod(fd, 0600);
        } else if (errno == EEXIST) {
            fd = ::open(_path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        }
        err = errno;
        if (fd >= 0) {
            _opened = true;
            _consumed = 0;
        }
    } else {
        fd = ::open(_path.c_str(), O_RDWR | O_CLOEXEC);
        err = errno;
        if (fd >= 0) {
            // Lines appended while the input was closed are still to be read.
            struct stat st {};
            if (fstat(fd, &st) != 0 || st.st_size < _consumed) _consumed = 0;
            lseek(fd, _consumed, SEEK_SET);
        }
    }
    fd = gwinputs::keepOffStdin(fd);
    if (fd < 0 && report) gwinputs::errorLine(openFailure(_path, err));
    _fifo.attach(fd, _path.c_str());
    if (fd <= 0) return fd;
    enregister();
    _lastModified = modified(fd);
    return fd;
}

void EventInputFile::closePipe() {
    _allDataRead = 1;
    unregister();
    _fifo.close();
    _fifo.attach(-1, _path.c_str());
}

void EventInputFile::readable() {
    char buffer[kChunk + 1];
    const ssize_t n = ::read(_fifo.fd(), buffer, kChunk);
    _lastModified = modified(_fifo.fd());
    if (n > 0) {
        _consumed += n;
        _allDataRead = n < kChunk ? 1 : 0;
        buffer[n] = '\0';
        processUpdates(buffer);
    } else if (n == 0) {
        _allDataRead = 1;
    } else {
        closePipe();
    }
}

int EventInputFile::select(unsigned long) const {
    // A full buffer leaves more to read, though the file has not changed since.
    if (!_allDataRead && _fifo.fd() > 0) return 1;
    const RWTime current = updateTime();
    return current.seconds() != 0 && current.seconds() > _lastModified.seconds() ? 1 : 0;
}

RWTime EventInputFile::updateTime() const { return modified(_fifo.fd()); }

int EventInputFile::reconnectDevice() {
    struct Hooks {
        EventInputFile& in;
        int fd() const { return in.fd(); }
        void closePipe() { in.closePipe(); }
        int openPipe(int report) { return in.openPipe(report); }
        void opened() {}
    } hooks{*this};
    return reopen(hooks, _path, _attempts, _napSeconds, "Opened input file ");
}

// ---------------------------------------------------------------- the pipe input

EventInputPipe::EventInputPipe(int attempts, int napSeconds, EventInputProcessor& processor, int heartbeatsEnabled)
    : EventInputDevice(processor),
      Dispatchable(&processor.selector()),
      _attempts(attempts),
      _napSeconds(napSeconds),
      _heartbeatsEnabled(heartbeatsEnabled) {}

EventInputPipe::EventInputPipe(char* path, int attempts, int napSeconds, EventInputProcessor& processor,
                               int heartbeatsEnabled)
    : EventInputPipe(attempts, napSeconds, processor, heartbeatsEnabled) {
    _path = path ? path : "";
    openPipe(0);
}

EventInputPipe::~EventInputPipe() { closePipe(); }

int EventInputPipe::isValid() { return _fifo.fd() > 0 ? 1 : 0; }

int EventInputPipe::openPipe(int report) {
    // Read and write: the pipe never reports an end when its last writer goes.
    _fifo.open(_path.c_str(), O_RDWR, report, 0600);
    const int err = errno;
    if (_fifo.fd() == 0) _fifo.attach(gwinputs::keepOffStdin(0), _path.c_str());
    if (_fifo.fd() > 0) {
        enregister();
    } else if (report) {
        gwinputs::errorLine(openFailure(_path, err));
    }
    return _fifo.fd();
}

void EventInputPipe::closePipe() {
    unregister();
    _fifo.close();
}

void EventInputPipe::readable() {
    char buffer[kChunk + 1];
    for (int chunk = 0; chunk < kChunksPerPass; ++chunk) {
        // After a full buffer only read what is there: the pipe is open for writing too,
        // so a read of an empty pipe would never return.
        if (chunk > 0 && _fifo.select(0) <= 0) break;
        const ssize_t n = ::read(_fifo.fd(), buffer, kChunk);
        if (n < 0) {
            closePipe();
            break;
        }
        if (n == 0) break;
        buffer[n] = '\0';
        processUpdates(buffer);
        if (n < kChunk) break;
    }
}

int EventInputPipe::select(unsigned long milliseconds) const { return _fifo.select(milliseconds); }

int EventInputPipe::reconnectDevice() {
    struct Hooks {
        EventInputPipe& in;
        int fd() const { return in.fd(); }
        void closePipe() { in.closePipe(); }
        int openPipe(int report) { return in.openPipe(report); }
        void opened() { in.heartbeatReceived(); }
    } hooks{*this};
    return reopen(hooks, _path, _attempts, _napSeconds, "EventInputPipe:: Opened input file ");
}

int EventInputPipe::heartbeatsValid() {
    if (!_heartbeatsEnabled) return 1;
    const unsigned long current = RWTime().seconds();
    const unsigned long elapsed = current == 0 ? 0 : current - lastHeartbeat().seconds();
    if (elapsed < static_cast<unsigned long>(static_cast<unsigned>(heartbeatTimeout()))) return 1;
    gwinputs::errorLine(gwinputs::now() + "  Error: No heartbeats received in Pipe " + _path + " in over " +
                        std::to_string(heartbeatTimeout()) + " seconds.");
    return 0;
}
