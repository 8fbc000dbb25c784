// The loader program: one measurement file (or standard input) parsed with the script of the
// control gateway, its tables loaded into the database and written to output files. The
// same source builds `loader` (plain files) and `ctlLogLoader` (control logs); they differ
// only in the parser stream they link, which also answers isCtlLogLoader().
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "loader/loaderenv.h"
#include "sysutil/version.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/timeval.h"
#include "tracelog/output.h"

int isCtlLogLoader();

namespace {

// A standard descriptor the caller left closed is opened on /dev/null first: otherwise the
// first pipe or file the program opens takes its number, and the input read from standard
// input (or the log written to standard output) would be that pipe or file.
void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The parse makes and drops millions of small objects: kept in fast bins, they are
    // merged in one long pass whenever a large block is freed (after each section and at
    // the disconnect); without fast bins the merging is spread over the frees.
    ::mallopt(M_MXFAST, 0);
    openClosedStandardDescriptors();
    const bool controlLog = isCtlLogLoader() != 0;
    std::string banner = versionString("loader", "%Y/%m/%d %H:%M:%S").str();
    banner += "\n";
    cvWriteText(std::cout, banner);
    Stopwatch run(1);

    // The environment lives for the whole run and is never destroyed: the process ends
    // with _exit, after the standard streams and the log are flushed.
    auto* env = new LoaderEnv(controlLog, "loader");
    if (LoaderEnv::asksVersion(argc, argv)) {
        env->printVersion();
        std::cout.flush();
        ::_exit(0);
    }
    Args args(argc, argv);
    setConfigErrorLogUser(env);
    if (!env->parseArgs(args)) {
        setConfigErrorLogUser(nullptr);
        char text[256];
        std::snprintf(text, sizeof text, "loader: Cannot start due to bad arguments.\n");
        configenverrorhandler(text);
        env->doUsage();
    } else if (env->startup()) {
        env->process();
    }
    const int status = env->finalExitStatus();
    if (std::getenv("TELVORATRACE")) {
        std::ostringstream line;
        line << "## runTime: " << run.stop() << "s.\n";
        cvWriteText(std::cout, line.str());
    }
    std::cout.flush();
    std::cerr.flush();
    env->errorStream().flush();
    std::fflush(nullptr);
    ::_exit(status);
}
