#include "eventhub/eventpipedir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "eventhub/eventgroup.h"
#include "gwmodel/events.h"
#include "sysutil/directory.h"
#include "sysutil/fifo.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment pipeTraceSwitch("EVENT_SERVER_TRACE");

void say(const std::string& line) {
    cvWriteLine(std::cout, line);
}

// Writes all of the text: the last write call's result, or -1 after a failure (reported).
long writeAll(int fd, const std::string& path, const char* text, size_t length) {
    long last = 0;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        last = static_cast<long>(n);
        if (n == 0) break;
        if (n < 0) {
            const int err = errno;
            say("Error: Unable to write to pipe " + path + " : " + (err == EAGAIN ? "Pipe full" : cvErrnoText(err)));
            break;
        }
        done += static_cast<size_t>(n);
    }
    return last;
}

}  // namespace

EventOutputPipeDirectory::EventOutputPipeDirectory(EventOutputProcessor& processor, const RWEString& directory)
    : EventOutputDevice(processor, 1), _directory(directory) {
    format(CvLegacyFormat);
    checkDirectory();
}

EventOutputPipeDirectory::~EventOutputPipeDirectory() = default;

bool EventOutputPipeDirectory::isWritableByOthers() const {
    struct stat st {};
    return ::stat(_directory.data(), &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

int EventOutputPipeDirectory::isValid() {
    if (isWritableByOthers()) return 0;
    Directory directory(_directory);
    return directory.isWriteable() ? 1 : 0;
}

int EventOutputPipeDirectory::checkDirectory() {
    errno = 0;
    if (isValid()) return 1;
    const int err = errno;
    say("Error: Unable to open pipe directory " + std::string(_directory.data()) + " : " +
        (isWritableByOthers() ? "writable by others" : cvErrnoText(err)));
    return 0;
}

void EventOutputPipeDirectory::sendUpdates(char* text) {
    const char* t = text ? text : "";
    const size_t length = std::strlen(t);
    int count = 0;
    Directory_iterator pipes(_directory, Diriter_fifo);
    for (RWEString name = pipes(); !name.isNull(); name = pipes()) {
        const std::string path = std::string(_directory.data()) + "/" + name.data();
        // Read and write, so that the open never waits for a reader; what no reader
        // takes is lost when the pipe is closed.
        Fifo fifo(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY, 1, 0666);
        const int fd = fifo.fd();
        if (fd < 0) continue;
        const long written = writeAll(fd, path, t, length);
        if (pipeTraceSwitch) say("Written " + std::to_string(written) + " bytes to pipe " + path);
        ++count;
        // The pipe wrapper leaves descriptor 0 open; it is ours here.
        if (fd == 0) ::close(fd);
    }
    if (pipeTraceSwitch)
        say("Number of pipe updates in " + std::string(_directory.data()) + " = " + std::to_string(count));
}

void EventOutputPipeDirectory::sendUpdates(EventGroup& group) {
    std::string text;
    const auto& events = group.events();
    for (size_t i = 0; i < events.entries(); ++i) {
        RWEString id;
        events[i]->asString(id, format());
        // One line per event whatever its id holds: line ends in an id are written as
        // the character references they arrive as, so no id adds or forges a line.
        for (size_t k = 0; k < id.length(); ++k) {
            const char c = id.data()[k];
            if (c == '\n')
                text += "&#10;";
            else if (c == '\r')
                text += "&#13;";
            else
                text += c;
        }
        text += '\n';
    }
    sendUpdates(text.data());
}

int EventOutputPipeDirectory::sendHeartbeat() {
    char heartbeat[] = "_HEARTBEAT_\n";
    sendUpdates(heartbeat);
    return 1;
}
