// A process under process control: makes it first, registers one client per name on the
// command line (each prints "terminate NAME" when called), prints "proccontrol_host: ready"
// and waits until the orderly termination has run; then exits 0.
//   proccontrol_host [--block NAME] [--throw NAME] NAME...
// --block makes that client's terminate() never return, --throw makes it throw.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hubcore/processcontrol.h"
#include "kit/thread.h"

namespace {

class NamedClient : public ProcessControlClient {
  public:
    NamedClient(std::string name, bool block, bool fail) : _name(std::move(name)), _block(block), _fail(fail) {}
    void terminate() override {
        std::printf("terminate %s\n", _name.c_str());
        std::fflush(stdout);
        if (_fail) throw std::runtime_error("client " + _name + " failed");
        while (_block) pause();
    }

  private:
    std::string _name;
    bool _block;
    bool _fail;
};

}  // namespace

int main(int argc, char** argv) {
    ProcessControl& control = ProcessControl::getInstance();
    std::string block, fail;
    std::vector<std::unique_ptr<NamedClient>> clients;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--block") && i + 1 < argc) {
            block = argv[++i];
        } else if (!std::strcmp(argv[i], "--throw") && i + 1 < argc) {
            fail = argv[++i];
        } else {
            clients.push_back(std::make_unique<NamedClient>(argv[i], argv[i] == block, argv[i] == fail));
        }
    }
    std::printf("proccontrol_host: ready\n");
    std::fflush(stdout);
    while (control.happy()) rwSleep(20);
    ProcessControl::requestTerminate(true);
    ProcessControl::releaseInstance();
    return 0;
}
