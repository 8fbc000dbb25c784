#include "testing/dspair.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include "kit/leadingnumber.h"
#include "testing/database.h"

namespace tvtest {

namespace {

bool readExact(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The text of the next frame on the stream; "" when none came within the bound.
std::string readFrame(int fd) {
    timeval tv{kBoundMillis / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned char head[8];
    if (!readExact(fd, head, 8)) return "";
    const uint32_t length = (uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) |
                            (uint32_t(head[6]) << 8) | uint32_t(head[7]);
    if (length > 4096) return "";
    std::string text(length, '\0');
    if (length && !readExact(fd, reinterpret_cast<unsigned char*>(text.data()), length)) return "";
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

std::string effectiveUser() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_name ? pw->pw_name : "system";
}

ProgramRun psql(const std::string& database, const std::string& sql) {
    return runProgram({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database, "-c", sql});
}

const char* const kPassword = "s3cret";

}  // namespace

DataServerChild::DataServerChild(const std::string& program, const std::string& config,
                                 const std::string& errFile, const std::string& service) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    _mine = fds[0];
    ::fcntl(_mine, F_SETFD, FD_CLOEXEC);
    _child = std::make_unique<Child>(
        std::vector<std::string>{program, config, "-mainService", service, "-socket", std::to_string(fds[1])},
        errFile);
    ::close(fds[1]);
    const std::string text = readFrame(_mine);
    const std::string mark = "portNumber\t";
    if (text.rfind(mark, 0) == 0) _port = rwLeadingInt(text.c_str() + mark.size());
}

DataServerChild::~DataServerChild() {
    stop();
    if (_mine >= 0) ::close(_mine);
}

pid_t DataServerChild::pid() const {
    return _child && _child->running() ? _child->pid() : 0;
}

int DataServerChild::stop() {
    if (!_child || !_child->running()) return -1;
    ::kill(_child->pid(), SIGTERM);
    std::string output;
    const int status = _child->finish(20, &output);
    _child.reset();
    return status;
}

void DataServerChild::kill() {
    if (!_child || !_child->running()) return;
    ::kill(_child->pid(), SIGKILL);
    std::string output;
    _child->finish(20, &output);
    _child.reset();
}

DataServerPair::DataServerPair(const std::string& program, const std::string& peers, int remotes,
                               const std::string& localSettings) {
    const TestDatabase& local = TestDatabase::instance();
    if (!local.ok()) {
        _error = "no test database: " + std::string(local.error().data());
        return;
    }
    const std::string localDb = local.name().data();
    for (int i = 0; i < remotes; ++i) {
        const std::string name = localDb + "_remote" + (i == 0 ? "" : std::to_string(i + 1));
        psql(localDb, "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
        const ProgramRun made = psql(localDb, "CREATE DATABASE \"" + name + "\" TEMPLATE telvora_template");
        if (made.status != 0) {
            _error = "remote database: " + made.err;
            return;
        }
        _remoteDbs.push_back(name);
    }
    // Each server locks its own user folder.
    const std::string user = effectiveUser();
    std::string ids = "(CLIENTS (CLIENT system (Password \"" + std::string(kPassword) + "\") (UserType admin))";
    if (user != "system")
        ids += " (CLIENT " + user + " (Password \"" + kPassword + "\") (UserType admin))";
    auto clients = [&](const std::string& folder) {
        std::filesystem::create_directory(_dir.file(folder));
        _dir.write(folder + "/ids", ids + ")\n");
        ::chmod(_dir.file(folder + "/ids").c_str(), 0600);
        return "(CLIENTS (DIRECTORY " + _dir.file(folder) + ") (IDFILE " + _dir.file(folder + "/ids") +
               ") (PASSWORD))";
    };
    const std::string dbUser = envText("DBUSER").data();
    auto db = [&](const std::string& name) {
        return "(DB (DATABASE " + name + ") (USER " + dbUser + ") (PASSWORD \"******\"))";
    };
    _env.push_back(std::make_unique<EnvVar>("CV_ORACLEVERSION", "Oracle10g"));
    _env.push_back(std::make_unique<EnvVar>("CV_DS_PASSWORD", kPassword));
    _env.push_back(std::make_unique<EnvVar>("CV_DS_PASSWORD_FILE", std::nullopt));
    _env.push_back(std::make_unique<EnvVar>("CV_DS_REMOTE_PASSWORD", kPassword));
    std::string listed = peers;
    for (size_t i = 0; i < _remoteDbs.size(); ++i) {
        const std::string stem = i == 0 ? "remote" : "remote" + std::to_string(i + 1);
        const std::string remoteCfg = _dir.write(
            stem + ".cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0))) " + db(_remoteDbs[i]) +
                               " " + clients(stem + "_users") + ")");
        _remotes.push_back(std::make_unique<DataServerChild>(program, remoteCfg, _dir.file(stem + ".err")));
        if (_remotes.back()->port() <= 0) {
            _error = "the remote server did not start: " + readText(_dir.file(stem + ".err"));
            return;
        }
        if (peers.empty()) {
            if (!listed.empty()) listed += ',';
            listed += "127.0.0.1:";
            listed += std::to_string(_remotes.back()->port());
        }
    }
    // "{remote}" in the given peers stands for the first remote server's port.
    if (!_remotes.empty()) {
        const std::string remotePort = std::to_string(_remotes.front()->port());
        for (size_t at = listed.find("{remote}"); at != std::string::npos; at = listed.find("{remote}"))
            listed.replace(at, 8, remotePort);
    }
    const std::string localCfg = _dir.write(
        "local.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0) (DataServer (STRING RemotePeers \"" +
                         listed + "\") (STRING RemoteUser system) " + localSettings + "))) " + db(localDb) + " " +
                         clients("local_users") + ")");
    _local = std::make_unique<DataServerChild>(program, localCfg, _dir.file("local.err"));
    if (_local->port() <= 0) _error = "the local server did not start: " + readText(_dir.file("local.err"));
}

DataServerPair::~DataServerPair() {
    _local.reset();
    _remotes.clear();
    for (const std::string& name : _remoteDbs)
        psql(TestDatabase::instance().name().data(), "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
}

std::string DataServerPair::remoteSql(const std::string& sql, size_t i) const {
    const ProgramRun run = psql(_remoteDbs.at(i), sql);
    return run.status == 0 ? "" : run.err + run.out;
}

std::string DataServerPair::logs() const {
    std::string text;
    for (size_t i = 0; i < _remoteDbs.size(); ++i)
        text += readText(_dir.file(i == 0 ? "remote.err" : "remote" + std::to_string(i + 1) + ".err"));
    return text + readText(_dir.file("local.err"));
}

}  // namespace tvtest
