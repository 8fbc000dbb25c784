#include "sockipc/forkserver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sockutil.h"
#include "sysutil/childmessage.h"
#include "sysutil/pipestream.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

extern char** environ;

namespace {

CvEnvironment traceForkms("CV_TRACE_FORKMS");
CvEnvironment traceForkserver("CV_TRACE_FORKSERVER");

constexpr std::string_view kSeparators = " \t\n";
// How much of a refused request word the messages quote.
constexpr size_t kQuotedWord = 200;

bool hasParentComponent(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// ---- Forkserver ----

Forkserver::Forkserver(int descriptor, Dispatcher* dispatcher, Forkms* owner)
    : Server(descriptor, dispatcher, 1), _owner(owner) {}

void Forkserver::makeargs(const char* text, Stringlist& list) {
    const std::string_view all = text ? text : "";
    size_t start = all.find_first_not_of(kSeparators);
    while (start != std::string_view::npos) {
        size_t end = all.find_first_of(kSeparators, start);
        if (end == std::string_view::npos) end = all.size();
        list.add(std::string(all.substr(start, end - start)).c_str());
        start = all.find_first_not_of(kSeparators, end);
    }
}

void Forkserver::admin() {
    if (_owner) _owner->newadmin(this);
}

void Forkserver::readable() {
    hdr.reset();
    RWEString text;
    *this >> text;
    // An ended connection, or no frame after all.
    if (!ok() || hdr.signedType() == MT_NONE) return;
    handler(text.str().data());
}

void Forkserver::handler(char* text) {
    const int type = hdr.signedType();
    if (type == MT_FORK_ADMIN) {
        admin();  // this object is retired by the owner: touch nothing after
        return;
    }
    if (type == MT_PING) return;
    if (type != _forkType) {
        cvWriteLine(std::cerr,
                    "Forkserver::error! Unsupported message type " + std::to_string(type));
        return;
    }
    Dispatchable::unregister();
    const std::string_view request = text ? text : "";
    if (traceForkserver)
        cvWriteLine(std::cout, "Forkserver::handler() Received: " + std::string(request));
    // The program is the first word; the arguments are the words after it.
    const size_t begin = std::min(request.find_first_not_of(kSeparators), request.size());
    const size_t end = std::min(request.find_first_of(kSeparators, begin), request.size());
    const RWEString word(std::string(request.substr(begin, end - begin)).c_str());
    RWEString why;
    const RWEString program = allowedProgram(word, why);
    if (program.isNull()) {
        const RWEString quoted =
            word.length() > kQuotedWord ? RWEString(word.data(), kQuotedWord) + "..." : word;
        refuse("Forkserver::error! Program refused: " + quoted + " (" + why + ")");
        return;
    }
    string1 = program.data();
    string2 = std::string(request.substr(end)).c_str();
    fork();
}

RWEString Forkserver::allowedProgram(const RWEString& word, RWEString& why) const {
    if (_folder.isNull()) {
        why = "no program folder is configured";
        return "";
    }
    if (word.isNull()) {
        why = "no program named";
        return "";
    }
    if (hasParentComponent(word.view())) {
        why = "a path with \"..\" is not allowed";
        return "";
    }
    std::string folder = _folder.str();
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (word[0] != '/') return RWEString((folder + "/" + word.str()).c_str());
    if (word.view().substr(0, folder.size() + 1) != folder + "/") {
        why = "the program is outside the program folder";
        return "";
    }
    return word;
}

void Forkserver::refuse(const RWEString& message) {
    cvWriteLine(std::cerr, message.str());
    putmsg(message.data(), MT_TEXT);
    disconnect();
}

int Forkserver::fork() {
    const int connection = fd();
    if (traceForkserver)
        cvWriteLine(std::cerr, "Forkserver::fork() accepting connection request " +
                                   std::to_string(connection));
    if (connection < 0) return -1;

    Stringlist list;
    list.add(string1.data());
    list.add("-socket");
    list.add(std::to_string(connection).c_str());
    if (_owner) {
        list.add("-ms");
        list.add(std::to_string(_owner->listeningDescriptor()).c_str());
    }
    makeargs(string2.data(), list);
    std::vector<char*> argv;
    for (int i = 0; i < list.count(); ++i) argv.push_back(const_cast<char*>(list.at(i)->data()));
    argv.push_back(nullptr);
    sysutil::ChildMessage execFailed(std::string("Error. Unable to execve in child process: ") +
                                     string1.data() + "\n");

    const pid_t child = ::fork();
    if (child == 0) {
        // Async-signal-safe calls only until the exec; the connection is inherited.
        ::fcntl(connection, F_SETFD, 0);
        ::execve(argv[0], argv.data(), environ);
        const int err = errno;
        execFailed.append(cvErrnoText(err));
        execFailed.append("\n");
        execFailed.writeTo(STDERR_FILENO);
        ::_exit(1);
    }
    pid = child;
    if (child < 0) {
        const int err = errno;
        refuse(RWEString("Error (parent). Unable to fork child process:\n") + cvErrnoText(err));
        return -1;
    }
    if (traceForkserver)
        cvWriteLine(std::cerr, "Forkserver::fork() PARENT: forked pid:" + std::to_string(child));
    // The child has the connection now: close the parent's copy.
    disconnect();
    return child;
}

// ---- Adminserver ----

Adminserver::Adminserver(int descriptor, Dispatcher* dispatcher, MultiServer* server)
    : Server(descriptor, dispatcher, 1), _server(server) {}

void Adminserver::readable() {
    hdr.reset();
    RWEString text;
    *this >> text;
    if (ok() && hdr.signedType() == MT_FORK_REPORT) report();
}

void Adminserver::report() {
    cvWriteLine(std::cout, "Adminserver::report()");
}

// ---- Forkms ----

// The loop lock: held by the dispatching thread except while it waits in poll, so that
// tidy() from the signal thread runs between passes.
struct Forkms::Loop {
    std::recursive_mutex mutex;
    int serving = 0;
};

Forkms::Forkms(String& service)
    : Selector(nullptr), MultiServer(service, this), _loop(std::make_unique<Loop>()) {
    signal(SIGQUIT);
    signal(SIGILL);
    signal(SIGINT);
    signal(SIGTERM);
    handlepipe();
    _forkType = MT_FORK_REQUEST;
    if (listeningDescriptor() >= 0) SocketBase::closeOnExec(listeningDescriptor());
    if (traceForkms)
        cvWriteLine(std::cout, std::string("Forkms::Forkms(") + service.data() +
                                   ") listening on fd=" + std::to_string(listeningDescriptor()));
}

Forkms::~Forkms() {
    resign();
    std::vector<Server*> all;
    for (Olink* l = clients.head(); l; l = Olist::liveAfter(l))
        all.push_back(static_cast<Server*>(l->item));
    clients.removeall(1);
    for (Server* s : all) delete s;
    _retired.clear();
    Dispatchable::unregister();
}

int Forkms::dispatch(int milliseconds) {
    if (!_tidied) {
        std::lock_guard<std::recursive_mutex> hold(_loop->mutex);
        if (!_tidied) {
            ++_loop->serving;
            const int result = Selector::dispatch(milliseconds);
            --_loop->serving;
            discardEnded();
            return result;
        }
    }
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return -1;
}

void Forkms::preselect() {
    if (_loop->serving) _loop->mutex.unlock();
}

void Forkms::postselect() {
    if (_loop->serving) _loop->mutex.lock();
}

Server* Forkms::accept(int descriptor) {
    if (traceForkms)
        cvWriteLine(std::cout,
                    "accepting connection request with new fd=" + std::to_string(descriptor));
    auto* server = new Forkserver(descriptor, this, this);
    server->forkMessageType(_forkType);
    server->programFolder(_folder);
    return server;
}

void Forkms::newadmin(Server* server) {
    if (!server) return;
    clients.remove(server);
    addclient(new Adminserver(server->fd(), server->dispatcher(), this));
    server->sock->reset();
    server->Dispatchable::unregister();
    // Deleted after the pass: the loop may still be inside this server's readable().
    _retired.emplace_back(server);
}

void Forkms::terminated(int processId, int) {
    if (processId <= 0) return;
    Server* s = lookfor(processId);
    if (!s) return;
    // Reaped: that id may belong to another process from now on.
    s->pid = -1;
    MultiServer::kill(s);
}

void Forkms::tidy() {
    std::lock_guard<std::recursive_mutex> hold(_loop->mutex);
    _tidied = true;
    killchildren();
    dowait();
    if (traceForkms) {
        cvWriteLine(std::cout, "Forkms is tidying up before exit...");
        cvWriteLine(std::cout, "Shutting down socket cnxn...");
    }
    Dispatchable::unregister();
    ServerSocket::close();
}

void Forkms::catch_quit() {
    std::lock_guard<std::recursive_mutex> hold(_loop->mutex);
    Errorhandler::catch_quit();
}

void Forkms::catch_ill() {
    std::lock_guard<std::recursive_mutex> hold(_loop->mutex);
    Errorhandler::catch_ill();
}

void Forkms::catch_int() {
    std::lock_guard<std::recursive_mutex> hold(_loop->mutex);
    Errorhandler::catch_int();
}

void Forkms::catch_term() {
    std::lock_guard<std::recursive_mutex> hold(_loop->mutex);
    Errorhandler::catch_term();
}

void Forkms::discardEnded() {
    _retired.clear();
    std::vector<Server*> ended;
    for (Olink* l = clients.head(); l; l = Olist::liveAfter(l)) {
        auto* s = static_cast<Server*>(l->item);
        if (s && !s->ok() && s->pid <= 0) ended.push_back(s);
    }
    for (Server* s : ended) {
        clients.remove(s);
        delete s;
    }
}

// ---- Clientmanager ----

Clientmanager::Clientmanager(int ownsClients) : _owns(ownsClients) {}

Clientmanager::~Clientmanager() {
    if (_owns) shutdown();
}

void Clientmanager::manage(NewClient* client) {
    if (client && !_clients.inlist(client)) _clients.append(client);
}

void Clientmanager::unmanage(NewClient* client) {
    _clients.remove(client);
}

int Clientmanager::isclient(NewClient* client) const {
    return _clients.inlist(client);
}

void Clientmanager::shutdown() {
    std::vector<NewClient*> all;
    for (Olink* l = _clients.head(); l; l = Olist::liveAfter(l))
        all.push_back(static_cast<NewClient*>(l->item));
    _clients.removeall(1);
    for (NewClient* c : all) delete c;
}
