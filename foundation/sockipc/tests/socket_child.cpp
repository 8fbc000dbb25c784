// The child program of the socket-child and fork-server tests. It finds "-socket N" on
// its command line, wraps descriptor N in a stream and first sends one frame reporting
// itself: "argv=<arguments joined by |>;fds=<open descriptors joined by ,>". Then it
// answers each text frame with "echo:" and the text, until it reads "quit", the
// connection ends, or nothing arrives for a minute. With the argument "exit-now" it
// ends right after its report.
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sockipc/socketstream.h"

namespace {

std::string openDescriptors() {
    std::string out;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return out;
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
        if (!out.empty()) out += ',';
        out += e->d_name;
    }
    ::closedir(d);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int fd = -1;
    bool exitNow = false;
    std::string args;
    for (int i = 0; i < argc; ++i) {
        if (i) args += '|';
        args += argv[i];
        if (std::strcmp(argv[i], "-socket") == 0 && i + 1 < argc) fd = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "exit-now") == 0) exitNow = true;
    }
    if (fd < 0) return 3;
    ClientSocketStream stream(fd, nullptr);
    stream << ("argv=" + args + ";fds=" + openDescriptors()).c_str();
    if (exitNow) return 0;
    stream.timeout = 60000;
    for (;;) {
        RWEString text;
        stream.hdr.reset();
        stream >> text;
        if (!stream.ok() || stream.hdr.signedType() != MT_TEXT) return 0;
        if (text == "quit") return 0;
        stream << ("echo:" + text.str()).c_str();
    }
}
