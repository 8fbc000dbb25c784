// A task program on TaskEnv for the link tests. "-mode" picks what it does once started:
//   link    status lines, an empty send, a query answered as XML, the loopback; exit 0
//   wait    prints "READY" and waits for a signal
//   listen  serves the link until a message comes (printed as "MESSAGE <text>"), then
//           the loopback; a termination request makes the exit status 1
//   spawn   starts a grandchild that sleeps (prints "GRANDCHILD <pid>") and exits 0
// Without "-mode" it only starts up. Its tidy writes "tidy ran" to standard error.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "domtree/xmlelement.h"
#include "sockipc/dispatcher.h"
#include "sysutil/args.h"
#include "taskagent/taskenv.h"

namespace {

class ProbeTask : public TaskEnv {
  public:
    using TaskEnv::TaskEnv;
    RWEString mode;

    void doUsage() override { std::cout << "usage: taskprobe [-mode link|wait|spawn]\n"; }
    RWEString received;
    void talkerMessage(RWEString text, TalkerStream*) override { received = text; }
    void tidy() override {
        static const char text[] = "tidy ran\n";
        (void)!::write(STDERR_FILENO, text, sizeof text - 1);
        TaskEnv::tidy();
    }
    int parseArg(Arg& arg) override {
        if (arg.name() == "-mode") {
            mode = arg.value();
            return 1;
        }
        return TaskEnv::parseArg(arg);
    }
};

void line(const std::string& text) {
    std::cout << text << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    Selector selector;
    ProbeTask task(&selector);
    Args args(argc, argv);
    const int started = task.startup(args);
    line("STARTUP " + std::to_string(started) + " TYPE " + std::to_string(task.taskType()));
    if (!started) {
        line("WAIT " + std::to_string(task.waitForMessage(10)));
        return task.currentExitStatus() == 0 ? 2 : 3;
    }
    if (task.mode == "link") {
        task.sendStatus(-1, 5, "");
        task.sendStatus(3, 1000, "a|b");
        line("EMPTY " + std::to_string(task.send("")));
        task.sendStatus(7, TaskEnv::kQueryRequest, "<QUERY/>");
        if (task.waitForMessage(5000) > 0) {
            std::unique_ptr<CvXMLElement> answer(task.fetchXML());
            line("XML " + std::string(answer ? answer->getNodeName().data() : "(none)") +
                 (answer ? " n=" + std::string(answer->getAttribute("n").data()) : ""));
        }
        task.loopback();
    } else if (task.mode == "listen") {
        for (int pass = 0; pass < 500 && task.received.isNull() && task.ok(); ++pass)
            selector.dispatch(10);
        line("MESSAGE " + std::string(task.received.data()));
        if (task.received.contains("Terminate requested by user/system")) task.setExitStatus(1);
        task.loopback();
    } else if (task.mode == "wait") {
        line("READY");
        for (;;) ::pause();
    } else if (task.mode == "spawn") {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("sleep", "sleep", "20", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        line("GRANDCHILD " + std::to_string(pid));
    }
    return task.currentExitStatus();
}
