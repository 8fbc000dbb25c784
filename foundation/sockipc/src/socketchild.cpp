#include "sockipc/socketchild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iostream>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "sockipc/socketstream.h"
#include "sockutil.h"
#include "sysutil/childmessage.h"
#include "tracelog/output.h"

namespace {

// "errno = <n> (<text>)", the end of the failure lines.
std::string errnoText(int err) {
    return "errno = " + std::to_string(err) + " (" + cvErrnoText(err) + ")";
}

}  // namespace

SocketStreamChildProcess::SocketStreamChildProcess(Dispatcher* dispatcher,
                                                   ChildProcessManager* manager)
    : ChildProcess(manager), _dispatcher(dispatcher) {}

SocketStreamChildProcess::~SocketStreamChildProcess() {
    _stream.reset();
}

SocketStream* SocketStreamChildProcess::createSocketStream(int descriptor) {
    return new ClientSocketStream(descriptor, dispatcher());
}

int SocketStreamChildProcess::fork(const char* name, char* const* args, int wait) {
    size_t count = 0;
    while (args && args[count]) ++count;
    setName(name);
    const std::string program = this->name().str();

    if (!checkFileExecutable(name)) {
        const int err = errno;
        cvWriteLine(errorStream(),
                    "Error: SocketStreamChildProcess::fork() unable to find/execute file " +
                        program + "\n" + errnoText(err));
        return 0;
    }
    // Both ends close-on-exec: no other child inherits them; this child's end is made
    // inheritable in the child alone.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        const int err = errno;
        cvWriteLine(errorStream(), "Error: SocketStreamChildProcess::fork(), name = " + program +
                                       " socketpair returned -1, " + errnoText(err));
        return 0;
    }
    const int parentEnd = ends[0];
    const int childEnd = ends[1];

    const std::string socketFlag = "-socket";
    const std::string socketNumber = std::to_string(childEnd);
    std::vector<char*> argv;
    if (count == 0)
        argv.push_back(const_cast<char*>(program.c_str()));
    else
        argv.insert(argv.end(), args, args + count);
    argv.push_back(const_cast<char*>(socketFlag.c_str()));
    argv.push_back(const_cast<char*>(socketNumber.c_str()));
    argv.push_back(nullptr);
    sysutil::ChildMessage execFailed("Error: SocketStreamChildProcess::fork(), name = " + program +
                                     " execvp returned -1, errno = ");

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(parentEnd);
        ::close(childEnd);
        cvWriteLine(errorStream(), "Error: SocketStreamChildProcess::fork(), name = " + program +
                                       "fork returned -1, " + errnoText(err));
        return 0;
    }
    if (pid == 0) {
        // Async-signal-safe calls only until the exec.
        ::close(parentEnd);
        if (_endWithParent &&
            (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
            ::_exit(127);
        if (_ownGroup && ::setpgid(0, 0) != 0) ::_exit(127);
        ::fcntl(childEnd, F_SETFD, 0);
        ::execvp(program.c_str(), argv.data());
        execFailed.exitWithError(errno);
    }

    if (::close(childEnd) != 0) {
        const int err = errno;
        cvWriteLine(std::cerr,
                    std::string("####### SOCKETPAIR CLOSE FAILED:- ") + cvErrnoText(err));
    }
    // Also here, so that the group exists before the parent may signal it.
    if (_ownGroup) ::setpgid(pid, pid);
    setPid(pid);
    _stream.reset();
    SocketStream* s = createSocketStream(parentEnd);
    if (s)
        s->ownsfd = 1;
    else
        ::close(parentEnd);
    _stream.reset(s);
    return wait ? waitForDeath() : 1;
}

int SocketStreamChildProcess::killGroup(int signal) {
    // An unreaped child (a zombie too) keeps its id, and with it the group's, reserved.
    if (!_ownGroup || pid() <= 0) return 0;
    return ::kill(-pid(), signal) == 0 ? 1 : 0;
}

void SocketStreamChildProcess::retireStream() {
    _retired = std::move(_stream);
}

int SocketStreamChildProcess::send(RWEString text) {
    if (!_stream || text.isNull() || text.length() > static_cast<size_t>(INT_MAX)) return 0;
    const Messagehdr header(static_cast<char>(MT_TEXT));
    if (_stream->putmsg(&header, text.data(), static_cast<int>(text.length())) < 0) {
        retireStream();
        return 0;
    }
    return 1;
}

int SocketStreamChildProcess::receive(RWEString& text) {
    if (!_stream) return 0;
    *_stream >> text;
    if (!_stream->ok()) {
        retireStream();
        return 0;
    }
    return 1;
}

RWEString SocketStreamChildProcess::waitForMessage(int timeout) {
    if (!_stream) throw CvException("No connection to child.");
    const int ready = _stream->select(static_cast<unsigned long>(timeout < 0 ? 0 : timeout));
    if (ready > 0) {
        RWEString text;
        receive(text);
        return text;
    }
    if (ready == 0) throw CvException("Timed out waiting for data on stream.");
    throw CvException("Broken connection waiting for data on stream.");
}
