// A program on PerformEnv (named "loader", as the loader's error lines are) for the
// environment tests. It parses its command line, prints "VERBOSITY <n>", starts up and
// prints "STARTUP <0|1>", then does what its own options ask, and ends with _exit(exit
// status) as the loader does. Its own options:
//   -say TEXT ...  logs each text at level 1 after start-up
//   -late WORD ... after start-up, the words as a second command line ("--x" gives "-x")
//   -sql FILE      after start-up, runSQL of the form file's first entry
//   -wait          prints "READY" and waits for a signal (at most 60 s)
//   -reap          starts a child that exits with 3, waits for it to end and reaps it
//                  onto the child bus
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "loader/performenv.h"
#include "sysutil/args.h"
#include "sysutil/formfile.h"

namespace {

class ProbeEnv : public PerformEnv {
  public:
    ProbeEnv() : PerformEnv("loader") {}

    std::vector<std::string> say;
    std::vector<std::string> late;
    std::string sqlFile;
    bool wait = false;
    bool reap = false;

    int parseArg(Arg* arg) override {
        const RWEString& name = arg->name();
        if (name == "-say" || name == "-late") {
            auto& into = name == "-say" ? say : late;
            for (int i = 0; i < arg->values().entries(); ++i) into.emplace_back(arg->values()[i].data());
            return 1;
        }
        if (name == "-sql") {
            sqlFile = arg->value().data();
            return 1;
        }
        if (name == "-wait") {
            wait = true;
            return 1;
        }
        if (name == "-reap") {
            reap = true;
            return 1;
        }
        if (PerformEnv::parseArg(arg)) return 1;
        reportBadArgument(arg);
        return 0;
    }
};

[[noreturn]] void finish(ProbeEnv& env) {
    std::cout.flush();
    env.errorStream().flush();
    ::_exit(env.exitStatus());
}

void line(const std::string& text) {
    std::cout << text << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    ProbeEnv env;
    Args args(argc, argv);
    const int parsed = env.parseArgs(args);
    line("VERBOSITY " + std::to_string(env.verbosity()));
    if (!parsed) finish(env);
    const int started = env.startup();
    line("STARTUP " + std::to_string(started));
    if (!started) finish(env);

    for (const std::string& text : env.say) env.log(text.c_str(), 1);
    if (!env.late.empty()) {
        std::vector<std::string> words{"probe"};
        words.insert(words.end(), env.late.begin(), env.late.end());
        std::vector<char*> argvLate;
        for (std::string& w : words) argvLate.push_back(w.data());
        Args lateArgs(static_cast<int>(argvLate.size()), argvLate.data());
        line("LATE " + std::to_string(env.parseArgs(lateArgs)));
    }
    if (!env.sqlFile.empty()) {
        std::ifstream in(env.sqlFile);
        FormFileEntry entry(in);
        line("SQL " + std::to_string(env.runSQL(entry)));
    }
    if (env.reap) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(3);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        line("CHILD " + std::to_string(pid));
        Errorhandler::reapProcesses();
    }
    if (env.wait) {
        line("READY");
        for (int i = 0; i < 600; ++i) ::usleep(100000);
        line("NO SIGNAL");
    }
    finish(env);
}
