// The kernel's tables of TCP sockets (/proc/net/tcp and tcp6) and the processes that hold
// them (the descriptors under /proc/<pid>/fd): who listens on a port, and whether a
// process holds the client's end of a loopback connection. A process whose descriptors
// cannot be read (another user's, when cvpm is not root) holds nothing.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace procmgr {

// The whole text of a file (of /proc), empty when it cannot be read.
std::string fileText(const std::string& path);

// One row of /proc/net/tcp or tcp6 as the kernel writes it: the local and remote
// addresses ("hex address:hex port"), the state in hex ("0A" listening) and the inode.
struct TcpSocketRow {
    std::string local, remote, state, inode;
};

// "socket:[inode]", as /proc/<pid>/fd shows them, of every row `wanted` accepts; rows
// without an inode (a socket already closed) are left out. With `unread`, set when a table
// could not be opened for want of a descriptor (EMFILE, ENFILE).
std::set<std::string> tcpSockets(const std::function<bool(const TcpSocketRow&)>& wanted,
                                 bool* unread = nullptr);

// Whether one of the descriptors of process `pid` is one of the sockets. With `unread`, set
// when its descriptors could not be read for want of a descriptor.
bool holdsSocket(long pid, const std::set<std::string>& sockets, bool* unread = nullptr);

// The processes with a descriptor on one of the sockets, lowest pid first.
std::vector<long> socketHolders(const std::set<std::string>& sockets);

// The inode of the other end of the connected loopback socket `fd` (its row has this
// end's addresses the other way round), as "socket:[inode]"; empty when none is seen. Asked
// of the kernel's socket diagnostics (one look-up), else found in the tables; `unread` as
// tcpSockets, also when the look-up had no descriptor.
std::set<std::string> peerSockets(int fd, bool* unread = nullptr);

}  // namespace procmgr
