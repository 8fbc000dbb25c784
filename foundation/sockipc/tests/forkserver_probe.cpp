// A fork server program for the end-to-end tests: a Forkms on 127.0.0.1 and a port the
// system chooses, allowed to start the programs of the folder given. It prints
// "PORT <n>" once listening and serves until a signal ends it.
//
//   sockipc_forkserver_probe FOLDER [nofork]
//
// With "nofork" the process cannot create processes once it listens (a seccomp filter
// fails every fork), so each request meets a failed fork; it prints "NOFORK" and ends
// when the filter cannot be installed.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iostream>

#include "sockipc/forkserver.h"
#include "sockipc/socket.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

#define FAIL_CALL(nr, err)                           \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), \
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (err))

bool forbidForks() {
    if (kArch == 0) return false;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        FAIL_CALL(__NR_clone, EAGAIN),
#ifdef __NR_clone3
        FAIL_CALL(__NR_clone3, ENOSYS),
#endif
#ifdef __NR_fork
        FAIL_CALL(__NR_fork, EAGAIN),
#endif
#ifdef __NR_vfork
        FAIL_CALL(__NR_vfork, EAGAIN),
#endif
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    SocketSettings::bindAddress("127.0.0.1");
    String service("0");
    Forkms server(service);
    if (!server.ok()) return 1;
    server.programFolder(argv[1]);
    if (argc > 2 && std::strcmp(argv[2], "nofork") == 0 && !forbidForks()) {
        std::cout << "NOFORK" << std::endl;
        return 3;
    }
    std::cout << "PORT " << server.port << std::endl;
    for (;;) server.dispatch(200);
}
