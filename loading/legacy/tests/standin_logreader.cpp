// A stand-in of the log-reader service for the tests: `legacyc_standin_logreader PORT
// PIDFILE` answers procedure 1 over UDP on 127.0.0.1:PORT by starting a child that serves
// procedures 2-11 over TCP through the local day log reader of its CVC tree; each child
// writes its process id to PIDFILE. Prints "READY" once it listens.
#include "logreader.h"

#include "legacy/daylog.h"
#include "legacy/remotereader.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

void logreader_2(struct svc_req*, SVCXPRT*);

namespace {

SVCXPRT* udpTransport = nullptr;
const char* pidFile = nullptr;

int boundSocket(int type, unsigned short port) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(2);
    }
    return fd;
}

void writePid() {
    std::string temp = std::string(pidFile) + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
    std::rename(temp.c_str(), pidFile);
}

}  // namespace

extern "C" {

int* new_child_2_svc(int*, struct svc_req*) {
    static int port;
    port = -1;
    int fd = boundSocket(SOCK_STREAM, 0);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::listen(fd, 4);  // the RPC library listens only on sockets it binds itself
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        svc_destroy(udpTransport);
        SVCXPRT* tcp = svctcp_create(fd, 0, 0);
        if (!tcp || !svc_register(tcp, LOGREADER, LOGREADER_V2, logreader_2, 0)) _exit(3);
        writePid();
        svc_run();
        _exit(0);
    }
    ::close(fd);
    if (pid > 0) port = ntohs(a.sin_port);
    return &port;
}

int* rlr_init_2_svc(initnode* node, struct svc_req*) {
    static int result;
    node->name[sizeof node->name - 1] = '\0';
    result = lr_init(node->name, node->kind, node->start, node->end);
    return &result;
}

readOut* rlr_read_2_svc(int* wantHeader, struct svc_req*) {
    static readOut out;
    static std::string body;
    loghdr header{};
    char* text = lr_read(*wantHeader ? &header : nullptr);
    out = readOut{};
    if (text) {
        body.assign(text, std::strlen(text) + 1);
        out.body.body_len = static_cast<u_int>(body.size());
        out.body.body_val = body.data();
        out.header = header;
    }
    return &out;
}

int* rlr_numlrec_2_svc(void*, struct svc_req*) {
    static int r;
    r = static_cast<int>(lr_numlrec());
    return &r;
}

int* rlr_curlrec_2_svc(void*, struct svc_req*) {
    static int r;
    r = static_cast<int>(lr_curlrec());
    return &r;
}

int* rlr_rseek_2_svc(rsnode* node, struct svc_req*) {
    static int r;
    r = static_cast<int>(lr_rseek(node->n, node->how));
    return &r;
}

int* rlr_sseek_2_svc(keytext* key, struct svc_req*) {
    static int r;
    r = static_cast<int>(lr_sseek(*key));
    return &r;
}

int* rlr_tseek_2_svc(int* t, struct svc_req*) {
    static int r;
    r = static_cast<int>(lr_tseek(*t));
    return &r;
}

fstlstResult* rlr_firstlast_2_svc(fstlstArg* arg, struct svc_req*) {
    static fstlstResult r;
    long first = -1, last = -1;
    r.result = rlr_local_firstlast(arg->name, arg->kind, &first, &last);
    r.first = static_cast<int>(first);
    r.last = static_cast<int>(last);
    return &r;
}

int* rlr_time_2_svc(void*, struct svc_req*) {
    static int r;
    r = static_cast<int>(std::time(nullptr));
    return &r;
}

int* rlr_cur_offset_2_svc(void*, struct svc_req*) {
    static int r;
    r = static_cast<int>(lr_cur_offset());
    return &r;
}
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT PIDFILE\n", argv[0]);
        return 2;
    }
    pidFile = argv[2];
    std::signal(SIGCHLD, SIG_IGN);
    int fd = boundSocket(SOCK_DGRAM, static_cast<unsigned short>(std::atoi(argv[1])));
    udpTransport = svcudp_create(fd);
    if (!udpTransport || !svc_register(udpTransport, LOGREADER, LOGREADER_V2, logreader_2, 0))
        return 3;
    std::printf("READY\n");
    std::fflush(stdout);
    svc_run();
    return 0;
}
