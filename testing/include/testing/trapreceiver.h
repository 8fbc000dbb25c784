// A real Net-SNMP snmptrapd on a free loopback UDP port, started as a child with a
// configuration of its own: it logs traps of one community, each as one record
// "TRAP<<V2 <bindings>>>END" (SNMPv2c) or "TRAP<<V1 <enterprise> <generic> <specific> <bindings>>>END"
// (SNMPv1), bindings "<numeric OID> = <TYPE>: <value>" separated by tabs.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace traptest {

struct Binding {
    std::string oid, type, value;
};

struct Trap {
    std::string header;  // "V2", or "V1 enterprise generic specific"
    std::vector<Binding> bindings;
};

// A loopback UDP port nobody uses at the moment, outside the system's range for outgoing
// connections (tvtest::serverPort); -1 when none could be had.
inline int freeUdpPort() {
    const int port = tvtest::serverPort(SOCK_DGRAM);
    return port > 0 ? port : -1;
}

// True when process `pid` holds a socket bound to UDP port `port` (its descriptors against
// /proc/net/udp, so that probing never takes the port itself).
inline bool holdsUdpPort(pid_t pid, int port) {
    std::set<std::string> sockets;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0 && sockets.count(inode)) return true;
    }
    return false;
}

// traplisten (`program`) on a free port, once it holds the port: a port free when chosen
// may be taken by another before traplisten binds it, and traplisten then ends, so another
// port is tried. nullptr when five ports in turn failed.
inline std::unique_ptr<tvtest::Child> startTraplisten(const std::string& program, int& port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freeUdpPort();
        auto child = std::make_unique<tvtest::Child>(std::vector<std::string>{program, "-port", std::to_string(port)});
        // The port line comes before the socket is opened.
        if (!child->awaitText("Using Trap Port = " + std::to_string(port) + "\n", 20)) continue;
        const pid_t pid = child->pid();
        if (tvtest::eventually([pid, port] { return holdsUdpPort(pid, port); }, 20000)) return child;
    }
    return nullptr;
}

class TrapReceiver {
  public:
    // On `port` when it is given (a manager that comes up where one was expected), else on a
    // free port.
    explicit TrapReceiver(const std::string& community = "orchid", int port = 0) {
        _dir.write("snmptrapd.conf", "authCommunity log " + community +
                                         "\nformat1 TRAP<<V1 %N %w %q %v>>END\\n"
                                         "\nformat2 TRAP<<V2 %v>>END\\n\n");
        // A port taken between the check and the start makes the daemon end: try another.
        for (int attempt = 0; attempt < 5 && !_child; ++attempt) {
            _port = port > 0 ? port : freeUdpPort();
            auto child = std::make_unique<tvtest::Child>(std::vector<std::string>{
                "/usr/sbin/snmptrapd", "-f", "-Lo", "-n", "-C", "-c", _dir.file("snmptrapd.conf"), "-On", "-m", "",
                "-M", "/dev/null", "--persistentDir=" + _dir.str(), "udp:127.0.0.1:" + std::to_string(_port)});
            if (child->awaitText("NET-SNMP version", 10)) _child = std::move(child);
        }
    }
    ~TrapReceiver() {
        if (_child) _child->stop();
    }
    bool running() const { return _child != nullptr; }
    int port() const { return _port; }
    // "port@127.0.0.1"
    std::string address() const { return std::to_string(_port) + "@127.0.0.1"; }

    // The traps logged so far, waiting at most `seconds` until `n` have come.
    std::vector<Trap> traps(size_t n, int seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        parse();
        while (_traps.size() < n && _child && std::chrono::steady_clock::now() < end) {
            _buffer += _child->readLine(1) + "\n";
            parse();
        }
        return _traps;
    }

  private:
    void parse() {
        size_t at;
        while ((at = _buffer.find("TRAP<<")) != std::string::npos) {
            const size_t end = _buffer.find(">>END", at);
            if (end == std::string::npos) break;
            _traps.push_back(record(_buffer.substr(at + 6, end - at - 6)));
            _buffer.erase(0, end + 5);
        }
    }
    // "V2 b1\tb2..." or "V1 enterprise generic specific b1\tb2...".
    static Trap record(const std::string& text) {
        Trap t;
        size_t at = 0;
        for (int words = text.rfind("V1 ", 0) == 0 ? 4 : 1; words > 0 && at != std::string::npos; --words)
            at = text.find(' ', at + 1);
        t.header = text.substr(0, at);
        if (at == std::string::npos) return t;
        size_t from = at + 1;
        while (from < text.size()) {
            const size_t next = text.find("\t.", from);
            const std::string item = text.substr(from, next == std::string::npos ? std::string::npos : next - from);
            Binding b;
            const size_t eq = item.find(" = ");
            b.oid = item.substr(0, eq);
            const size_t colon = item.find(": ", eq);
            if (eq != std::string::npos && colon != std::string::npos) {
                b.type = item.substr(eq + 3, colon - eq - 3);
                b.value = item.substr(colon + 2);
            }
            t.bindings.push_back(b);
            if (next == std::string::npos) break;
            from = next + 1;
        }
        return t;
    }

    tvtest::ScratchDir _dir;
    std::unique_ptr<tvtest::Child> _child;
    int _port = -1;
    std::string _buffer;
    std::vector<Trap> _traps;
};

}  // namespace traptest
