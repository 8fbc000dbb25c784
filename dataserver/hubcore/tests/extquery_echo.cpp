// extquery_echo: an external query program for the tests. It reads framed requests on the
// descriptor after -i and writes one framed answer per request on the one after -o:
// kind 101 with a RESPONSE element holding the request; a request holding "FAIL" gets
// kind 102 <ERROR Message="no"/>, "ERR" kind 0, "BYE" kind 3; "EXIT" ends the program,
// "SLOW" waits 3 s first (after creating the file EXTQUERY_ECHO_SLOW_MARK names, if set), "FDS"
// answers its open descriptors, "ARGS" its arguments, "PID" its process id and "COUNT" the number
// of COUNT requests it has had.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwinputs/messagefactory.h"
#include "sockipc/socket.h"

namespace {

bool holds(const RWEString& text, const char* word) {
    return text.str().find(word) != std::string::npos;
}

int send(int fd, int kind, const RWEString& text) {
    Messagehdr header(static_cast<char>(kind));
    return CvMessageFactory::writeMessage(fd, header, text);
}

RWEString response(const std::string& text) {
    CvXMLElement e(nullptr, "RESPONSE");
    e.appendText(RWEString(text));
    return CvXMLio::writeToString(&e);
}

std::string openDescriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return "no /proc/self/fd";
    const int own = ::dirfd(dir);
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        const int fd = std::atoi(d->d_name);
        if (fd != own) fds.insert(fd);
    }
    ::closedir(dir);
    std::string out;
    for (int fd : fds) {
        if (!out.empty()) out += ' ';
        out += std::to_string(fd);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int in = -1, out = -1;
    std::string args;
    for (int i = 0; i < argc; ++i) {
        if (i) args += ' ';
        args += argv[i];
        if (i + 1 < argc && std::strcmp(argv[i], "-i") == 0) in = std::atoi(argv[i + 1]);
        if (i + 1 < argc && std::strcmp(argv[i], "-o") == 0) out = std::atoi(argv[i + 1]);
    }
    if (in < 0 || out < 0) return 2;
    int count = 0;
    for (;;) {
        std::unique_ptr<CvMessage> request(CvMessageFactory::receiveMessage(in));
        if (!request) return 0;
        RWEString text;
        request->asString(text, DataContent::XML);
        if (holds(text, "EXIT")) return 0;
        if (holds(text, "BYE")) {
            send(out, 3, "<DISCONNECT/>");
            continue;
        }
        if (holds(text, "FAIL")) {
            send(out, 102, "<ERROR Message=\"no\"/>");
            continue;
        }
        if (holds(text, "ERR")) {
            send(out, 0, "<ERROR Message=\"err\"/>");
            continue;
        }
        if (holds(text, "SLOW")) {
            // A test that must act while a request is under way learns it from this file.
            if (const char* mark = std::getenv("EXTQUERY_ECHO_SLOW_MARK")) {
                const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0) ::close(fd);
            }
            ::sleep(3);
        }
        if (holds(text, "FDS")) {
            send(out, 101, response(openDescriptors()));
        } else if (holds(text, "ARGS")) {
            send(out, 101, response(args));
        } else if (holds(text, "COUNT")) {
            send(out, 101, response(std::to_string(++count)));
        } else if (holds(text, "PID")) {
            send(out, 101, response(std::to_string(::getpid())));
        } else {
            CvXMLElement e(nullptr, "RESPONSE");
            std::unique_ptr<CvXMLElement> copy(CvXMLio::elementFromString(text, nullptr));
            if (copy) e.appendChild(copy.release());
            send(out, 101, CvXMLio::writeToString(&e));
        }
    }
}
