// A stand-in dictionary manager, built as DDManager.so.1 in a test folder: each call of
// configure, refreshUDC and refreshDDUpdate appends its name to the file STANDIN_LOG
// names and answers 0 when STANDIN_REFRESH is "0", else 1.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "plugload/pluginentry.h"
#include "plugload/sharedenv.h"

namespace {

int answer(const char* what) {
    if (const char* file = std::getenv("STANDIN_LOG")) std::ofstream(file, std::ios::app) << what << "\n";
    const char* result = std::getenv("STANDIN_REFRESH");
    return result && std::strcmp(result, "0") == 0 ? 0 : 1;
}

class StandInManager : public DDManagerControl {
  public:
    int refreshUDC(CvServiceProvider*) override { return answer("refreshUDC"); }
    int refreshDDUpdate(CvServiceProvider*) override { return answer("refreshDDUpdate"); }
    int configure(CvServiceProvider*) override { return answer("configure"); }
    int configured() override { return 1; }
};

// The manager is the process's one; callers never delete it.
class StandInManagerCreator : public SOCreator {
  public:
    void* create() override {
        static StandInManager manager;
        return static_cast<DDManagerControl*>(&manager);
    }
};

}  // namespace

TELVORA_PLUGIN_ENTRY_POINTS("DDManager", StandInManagerCreator)
