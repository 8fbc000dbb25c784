#include "testing/opshost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/peer.h"
#include "testing/plmprograms.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace fs = std::filesystem;

namespace tvtest {

namespace {

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

void mustWrite(const std::string& path, const std::string& text, mode_t mode) {
    if (!writeText(path, text)) throw std::runtime_error("OpsHost: cannot write " + path);
    ::chmod(path.c_str(), mode);
}

void keygen(const std::string& path) {
    const ProgramRun r = runProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "",
                                     "-C", "opshost", "-f", path});
    if (r.status != 0) throw std::runtime_error("OpsHost: ssh-keygen failed: " + r.err);
}

std::string firstTwoWords(const std::string& line) {
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    return line.substr(0, b);
}

}  // namespace

struct OpsHostFolder {
    ScratchDir dir;
};

OpsHost::OpsHost() : _folder(std::make_unique<OpsHostFolder>()) {
    _root = _folder->dir.str();
    ::chmod(_root.c_str(), 0755);
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) throw std::runtime_error("OpsHost: no user postgres to run sshd as");
        _user = pw->pw_name;
        _uid = pw->pw_uid;
        _gid = pw->pw_gid;
    } else {
        const passwd* pw = ::getpwuid(::geteuid());
        if (!pw) throw std::runtime_error("OpsHost: no passwd entry for the user");
        _user = pw->pw_name;
        _uid = pw->pw_uid;
        _gid = pw->pw_gid;
    }
    for (const char* d : {"bin", "calls", "remote", "run", "omp/bin", "omp-data/logs"})
        fs::create_directories(_root + "/" + d);

    const std::string script = readText(TELVORA_OPSHOST_SCRIPT);
    if (script.empty()) throw std::runtime_error("OpsHost: cannot read " TELVORA_OPSHOST_SCRIPT);
    mustWrite(_root + "/opshost.py", script, 0755);
    keygen(_root + "/host_key");
    keygen(_root + "/client_key");
    mustWrite(_root + "/authorized_keys", readText(_root + "/client_key.pub"), 0644);
    const std::string hostKey = readText(_root + "/host_key.pub");
    mustWrite(_root + "/known_hosts", "opshost-fixture " + firstTwoWords(hostKey) + "\n", 0644);

    // "ompdown": a port bound and never listened on, so connections are refused.
    _downFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(_downFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(_downFd, reinterpret_cast<sockaddr*>(&a), &n);
    _downPort = ntohs(a.sin_port);

    const std::string py = python3();
    for (const char* name : {"ssh", "scp", "rsh", "rcp"})
        mustWrite(_root + "/bin/" + name,
                  "#!/bin/sh\nexec " + py + " " + _root + "/opshost.py client " + name + " " +
                      _root + " \"$@\"\n",
                  0755);
    // The host's side runs as the server's user, who may not reach the tests' python3
    // (a per-user installation): the system's interpreter.
    const std::string hostPy = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : py;
    mustWrite(_root + "/bin/remote",
              "#!/bin/sh\nexec " + hostPy + " " + _root + "/opshost.py remote " + _root + "\n", 0755);

    // Everything belongs to the server's user; the client reads its key as root.
    for (const auto& e : fs::recursive_directory_iterator(_root)) own(e.path().string());
    own(_root);

    const std::string errFile = _root + "/run/sshd.err";
    for (int attempt = 0; attempt < 5 && !_server; ++attempt) {
        _port = freeTcpPort();
        mustWrite(_root + "/sshd_config",
                  "Port " + std::to_string(_port) +
                      "\nListenAddress 127.0.0.1\n"
                      "HostKey " + _root + "/host_key\n"
                      "PidFile " + _root + "/run/sshd.pid\n"
                      "AuthorizedKeysFile " + _root + "/authorized_keys\n"
                      "UsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                      "PermitRootLogin no\nStrictModes no\nAllowTcpForwarding no\n"
                      "X11Forwarding no\nPermitTTY no\nLogLevel VERBOSE\n"
                      "ForceCommand " + _root + "/bin/remote\n",
                  0644);
        own(_root + "/sshd_config");
        std::vector<std::string> args{"/usr/sbin/sshd", "-D", "-e", "-f", _root + "/sshd_config"};
        if (::geteuid() == 0)
            args.insert(args.begin(), {"/usr/sbin/runuser", "-u", _user, "--"});
        auto server = std::make_unique<Child>(args, errFile);
        const bool up = eventually(
            [&] { return accepts(_port) || ::kill(server->pid(), 0) != 0 ||
                         readText(errFile).find("Server listening") != std::string::npos; },
            kBoundMillis);
        if (up && accepts(_port)) _server = std::move(server);
    }
    if (!_server) throw std::runtime_error("OpsHost: sshd did not start: " + readText(errFile));

    writeClientConfig();
    const char* old = std::getenv("PATH");
    _path = std::make_unique<EnvVar>("PATH", _root + "/bin:" + (old ? old : "/usr/bin:/bin"));
}

OpsHost::~OpsHost() {
    if (_stalled) resume();
    release();
    _path.reset();
    const int pid = std::atoi(readText(_root + "/run/sshd.pid").c_str());
    if (pid > 0) ::kill(pid, SIGTERM);
    if (_server) _server->stop(5000);
    if (_downFd >= 0) ::close(_downFd);
}

void OpsHost::own(const std::string& path) const {
    if (::lchown(path.c_str(), _uid, _gid) != 0) {
        // Not the owner's to give (a non-root run): the files stay the user's own.
    }
}

void OpsHost::writeClientConfig() {
    std::string c;
    auto host = [&](const std::string& alias, int port) {
        c += "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port) + "\n";
    };
    host("omp1", _port);
    host("127.0.0.1", _port);
    host("ompdown", _downPort);
    for (const auto& [alias, port] : _hosts) host(alias, port);
    c += "Host *\n  User " + _user + "\n  IdentityFile " + _root +
         "/client_key\n  IdentitiesOnly yes\n  UserKnownHostsFile " + _root +
         "/known_hosts\n  GlobalKnownHostsFile /dev/null\n  HostKeyAlias opshost-fixture\n"
         "  StrictHostKeyChecking yes\n  LogLevel ERROR\n";
    mustWrite(_root + "/ssh_config", c, 0644);
}

void OpsHost::addHost(const std::string& alias, int port) {
    _hosts.emplace_back(alias, port);
    writeClientConfig();
}

void OpsHost::addProgram(const std::string& name, const std::string& body) {
    const std::string path = _root + "/omp/bin/" + name;
    mustWrite(path,
              "#!/bin/dash\nROOT='" + _root + "'\nprintf '%s\\n' \"$*\" >> \"$ROOT/calls/program." +
                  name + "\"\n" + body + "\n",
              0755);
    own(path);
}

std::string OpsHost::writeData(const std::string& relative, const std::string& bytes) {
    const fs::path path = fs::path(_root) / "omp-data" / relative;
    fs::create_directories(path.parent_path());
    for (fs::path p = path.parent_path(); p.string().size() > _root.size(); p = p.parent_path())
        own(p.string());
    mustWrite(path.string(), bytes, 0644);
    own(path.string());
    return path.string();
}

void OpsHost::stubStatus(const std::string& name, int status) {
    mustWrite(_root + "/" + name + ".status", std::to_string(status) + "\n", 0644);
}

std::vector<std::string> OpsHost::remoteCommands() const {
    const std::string all = readText(_root + "/remote/commands");
    std::vector<std::string> out;
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find('\0', at);
        if (end == std::string::npos) break;
        out.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::vector<ClientCall> OpsHost::calls(const std::string& name) const {
    const std::string all = readText(_root + "/calls/" + name);
    std::vector<ClientCall> out;
    size_t at = 0;
    auto number = [&](char end) {
        const size_t stop = all.find(end, at);
        if (stop == std::string::npos) throw std::runtime_error("OpsHost: broken record");
        const long v = std::atol(all.substr(at, stop - at).c_str());
        at = stop + 1;
        return v;
    };
    while (at < all.size()) {
        ClientCall call;
        call.pid = static_cast<pid_t>(number(' '));
        const long count = number('\n');
        for (long i = 0; i < count; ++i) {
            const long length = number('\n');
            call.args.push_back(all.substr(at, static_cast<size_t>(length)));
            at += static_cast<size_t>(length) + 1;
        }
        out.push_back(std::move(call));
    }
    return out;
}

std::vector<std::string> OpsHost::programCalls(const std::string& name) const {
    const std::string all = readText(_root + "/calls/program." + name);
    std::vector<std::string> out;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

void OpsHost::clearRecords() {
    for (const auto& e : fs::directory_iterator(_root + "/calls")) writeText(e.path().string(), "");
    if (fs::exists(_root + "/remote/commands")) writeText(_root + "/remote/commands", "");
}

std::vector<pid_t> OpsHost::serverProcesses() const {
    const pid_t listener = static_cast<pid_t>(std::atoi(readText(_root + "/run/sshd.pid").c_str()));
    std::vector<pid_t> out;
    if (listener <= 0) return out;
    out.push_back(listener);
    // Parent of each process, from /proc/<pid>/stat ("pid (name) state ppid ...").
    std::vector<std::pair<pid_t, pid_t>> parents;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readText(e.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        parents.emplace_back(static_cast<pid_t>(std::atoi(name.c_str())),
                             static_cast<pid_t>(std::atoi(stat.c_str() + close + 4)));
    }
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == out[i]) out.push_back(pid);
    return out;
}

void OpsHost::stall() {
    _stalled = true;
    // Twice: a session forked while the first round ran is caught by the second.
    for (int round = 0; round < 2; ++round)
        for (pid_t pid : serverProcesses()) ::kill(pid, SIGSTOP);
}

void OpsHost::resume() {
    for (pid_t pid : serverProcesses()) ::kill(pid, SIGCONT);
    _stalled = false;
}

void OpsHost::hold() {
    mustWrite(_root + "/hold", "", 0644);
}

void OpsHost::release() {
    ::unlink((_root + "/hold").c_str());
}

void OpsHost::remoteEnv(const std::string& name, const std::string& value) {
    const std::string path = _root + "/remote.env";
    mustWrite(path, readText(path) + name + "=" + value + "\n", 0644);
}

void addPLMPrograms(OpsHost& host, const PLMPrograms& script) {
    host.writeData("logs/plm/.folder", "");
    const auto install = [&](const char* name, const std::vector<std::string>& list) {
        std::string words;
        for (const std::string& w : list) words += w + " ";
        mustWrite(host.root() + "/fail." + name, words + "\n", 0644);
        host.addProgram(name, readText(std::string(TELVORA_FAKES_DIR) + "/" + name));
    };
    install("FTplmstart", script.failStart);
    install("FTplmstop", script.failStop);
    std::string hang;
    for (const std::string& w : script.hangStart) hang += w + " ";
    mustWrite(host.root() + "/hang.FTplmstart", hang + "\n", 0644);
}

}  // namespace tvtest
