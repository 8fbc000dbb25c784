// The disk-full child: runs a body in a forked process whose files may not grow past a
// limit (RLIMIT_FSIZE) and that ignores SIGXFSZ, so a write beyond it fails with EFBIG,
// as on a full disk, without privileges.
#pragma once

#include <functional>
#include <string>

namespace tvtest {

struct DiskFullRun {
    int status = -1;     // the child's exit status; -1 when it did not exit normally
    std::string report;  // what the body answered (or "CvException: <message>")
};

// The body's answer comes back through a pipe; the child ends with _exit.
DiskFullRun runWithFileSizeLimit(long limitBytes, const std::function<std::string()>& body);

}  // namespace tvtest
