#include "procmgr/procnet.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sockipc/peer.h"

namespace procmgr {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

bool isPid(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The kernel writes each 32-bit word of an address as the number it holds in memory.
std::string word(const unsigned char* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string withPort(const std::string& address, uint16_t networkPort) {
    char port[6];
    std::snprintf(port, sizeof port, "%04X", ntohs(networkPort));
    return address + ":" + port;
}

// The socket address as the tables write it, in both its forms when it is an IPv4 one
// (an IPv4 socket's row is in tcp, an IPv6 socket's, at the mapped address, in tcp6: the
// two ends of one connection may be of either kind); none for another family.
std::vector<std::string> tableAddresses(const sockaddr_storage& address) {
    // The 16 bytes of an IPv6 address, an IPv4 one as mapped into IPv6.
    unsigned char bytes[16] = {};
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes + 12, &v4.sin_addr, 4);
        port = v4.sin_port;
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(bytes, v6.sin6_addr.s6_addr, 16);
        port = v6.sin6_port;
    } else {
        return {};
    }
    std::vector<std::string> forms{
        withPort(word(bytes) + word(bytes + 4) + word(bytes + 8) + word(bytes + 12), port)};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mapped, sizeof mapped) == 0)
        forms.push_back(withPort(word(bytes + 12), port));
    return forms;
}

}  // namespace

std::set<std::string> tcpSockets(const std::function<bool(const TcpSocketRow&)>& wanted,
                                 bool* unread) {
    std::set<std::string> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table, std::ios::binary);
        if (!in.is_open() && (errno == EMFILE || errno == ENFILE) && unread) *unread = true;
        std::istringstream lines{
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            TcpSocketRow row;
            std::string slot, queues, timer, retransmits, uid, timeout;
            fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >>
                retransmits >> uid >> timeout >> row.inode;
            if (row.inode.empty() || row.inode == "0") continue;
            if (wanted(row)) sockets.insert("socket:[" + row.inode + "]");
        }
    }
    return sockets;
}

bool holdsSocket(long pid, const std::set<std::string>& sockets, bool* unread) {
    namespace fs = std::filesystem;
    if (pid <= 0 || sockets.empty()) return false;
    std::error_code error;
    for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && fd != end; fd.increment(error)) {
        std::error_code linkError;
        if (sockets.count(fs::read_symlink(fd->path(), linkError).string())) return true;
    }
    // The iterator's errors are errno values.
    if (unread && (error.value() == EMFILE || error.value() == ENFILE)) *unread = true;
    return false;
}

std::vector<long> socketHolders(const std::set<std::string>& sockets) {
    namespace fs = std::filesystem;
    std::vector<long> pids;
    std::error_code error;
    if (!sockets.empty())
        for (fs::directory_iterator it("/proc", error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (isPid(name) && holdsSocket(std::stol(name), sockets))
                pids.push_back(std::stol(name));
        }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::set<std::string> peerSockets(int fd, bool* unread) {
    sockaddr_storage mine{}, theirs{};
    socklen_t mineLength = sizeof mine, theirsLength = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0)
        return {};
    // One exact look-up in the kernel's socket diagnostics; the tables are read (all the
    // host's sockets) only when that is not to be had.
    const sockipc::TcpSocketEntry entry = sockipc::tcpSocketEntry(
        reinterpret_cast<const sockaddr*>(&theirs), reinterpret_cast<const sockaddr*>(&mine));
    if (entry.error == EMFILE || entry.error == ENFILE) {
        if (unread) *unread = true;
        return {};
    }
    if (entry.found || entry.error == 0) {
        if (entry.inode == 0) return {};
        return {"socket:[" + std::to_string(entry.inode) + "]"};
    }
    const std::vector<std::string> here = tableAddresses(mine);
    const std::vector<std::string> there = tableAddresses(theirs);
    const auto among = [](const std::vector<std::string>& forms, const std::string& text) {
        return std::find(forms.begin(), forms.end(), text) != forms.end();
    };
    return tcpSockets(
        [&](const TcpSocketRow& row) { return among(there, row.local) && among(here, row.remote); },
        unread);
}

}  // namespace procmgr
