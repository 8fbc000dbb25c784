// A report task program for the tests, run as a child process:
//   reportprobe env [options]       a task environment: parse, log file, lines, tidy
//   reportprobe index               the instance-time index a builder is asked for
//   reportprobe encrypt|decrypt T   one password call: the text, the flag, the message
#include <cstring>
#include <iostream>
#include <string>

#include "reportsupport/passwordencryption.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "reportsupport/taskchildenv.h"
#include "sysutil/args.h"

namespace {

class ProbeEnv : public TaskChildEnv {
  public:
    void doUsage() override { std::cerr << "usage: reportprobe env [-log F] [-second F] [-v N]\n"; }
    int parseArg(Arg& arg) override {
        if (arg.name() == "-second") {
            second = arg.value();
            return 1;
        }
        return TaskChildEnv::parseArg(arg);
    }
    RWEString second;
};

int env(int argc, char** argv) {
    ProbeEnv e;
    Args args(argc, argv);
    if (!e.parseArgs(args)) return e.currentExitStatus();
    if (!e.startLogFile()) std::cout << "startLogFile 0\n";
    e.log("level two\n", 2);
    e.log("level three\n", 3);
    e.logError("an error\n", nullptr);
    std::cout << "to standard output" << std::endl;
    std::cerr << "to standard error" << std::endl;
    if (!e.second.isNull()) {
        char* again[] = {argv[0], const_cast<char*>("-log"), const_cast<char*>(e.second.data())};
        Args next(3, again);
        e.parseArgs(next);
        e.startLogFile();
        e.log("in the second file\n", 2);
        std::cerr << "standard error in the second file" << std::endl;
    }
    e.tidy();
    std::cerr << "after tidy" << std::endl;
    e.log("logged after tidy\n", 2);
    return e.currentExitStatus();
}

class Recorder : public ReportGatewayBuilder {
  public:
    void addClass(const RWEString& n) override { say("addClass", {n}); }
    void addAttribute(const RWEString& n, const RWEString& t) override { say("addAttribute", {n, t}); }
    void addId() override { say("addId", {}); }
    void addParent() override { say("addParent", {}); }
    void addRelation(const RWEString& n, const RWEString& c, const RWEString& i, const RWEString& r,
                     const RWEString& o) override {
        say("addRelation", {n, c, i, r, o});
    }
    void addIndex(const RWEString& n, const RWEString& c, const RWEString& m) override { say("addIndex", {n, c, m}); }
    void indexField(const RWEString& f) override { say("indexField", {f}); }
    void relationField(const RWEString& f) override { say("relationField", {f}); }
    void repository(const RWEString& n, const CvNamedValuePairs&) override { say("repository", {n}); }
    void createRepository(const RWEString& n, CvRepository::Type, const CvNamedValuePairs&) override {
        say("createRepository", {n});
    }
    void repositoryData(const RWEString& n, const CvNamedValuePairs&) override { say("repositoryData", {n}); }
    int taskId() const override { return 0; }

  private:
    static void say(const char* op, std::initializer_list<RWEString> args) {
        std::cout << op;
        for (const RWEString& a : args) std::cout << " " << a.data();
        std::cout << "\n";
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "env") return env(argc - 1, argv + 1);
    if (mode == "index") {
        Recorder().dbAddInstanceTimeIndex();
        return 0;
    }
    if ((mode == "encrypt" || mode == "decrypt") && argc > 2) {
        PasswordEncryption p;
        const RWEString out = mode == "encrypt" ? p.encrypt(argv[2]) : p.decrypt(argv[2]);
        std::cout << out.data() << "\n" << p.error() << "\n" << p.errorMessage().data() << "\n";
        return 0;
    }
    std::cerr << "usage: reportprobe env|index|encrypt|decrypt ...\n";
    return 2;
}
