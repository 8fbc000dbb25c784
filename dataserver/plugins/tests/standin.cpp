// A stand-in report generator, built once per kind (STANDIN_KIND) under each generator key
// (STANDIN_KEY). Its environments answer by kind: "dataset" a DATASET naming the run and
// the request's Name, "throw" a CvException, "null" no element, "sleep" the DATASET after
// 200 ms (a CvException for a request named "fail"); "noreg" registers no creator. Each environment made appends "env <kind>" to the
// file STANDIN_LOG names, and each one destroyed "gone <kind>".
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "plugload/pluginentry.h"
#include "plugload/sharedenv.h"

namespace {

bool is(const char* kind) {
    return std::strcmp(STANDIN_KIND, kind) == 0;
}

void log(const char* what) {
    if (const char* file = std::getenv("STANDIN_LOG"))
        std::ofstream(file, std::ios::app) << what << " " << STANDIN_KIND << "\n";
}

class StandInEnv : public SharedEnv {
  public:
    StandInEnv() { log("env"); }
    ~StandInEnv() override { log("gone"); }
    CvXMLElement* runQuery(CvXMLElement& query, CvStatusProvider* status) override {
        if (is("throw")) throw CvException("stand-in generator failed");
        if (is("null")) return nullptr;
        if (is("sleep")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (query.getAttribute("Name") == "fail") throw CvException("stand-in generator failed");
        }
        CvXMLElement* answer = CvXMLio::elementFromString("<DATASET Generator=\"" STANDIN_KEY "\"/>");
        answer->setAttribute("Request", query.getAttribute("Name"), 1);
        answer->setAttribute("Status", status ? "given" : "none", 1);
        return answer;
    }
};

class StandInCreator : public PluginCreator<StandInEnv, SharedEnv> {};

}  // namespace

extern "C" int registry(RWEResizeHashTable* creators) {
    if (is("noreg")) return 1;
    return plugentry::registerCreator<StandInCreator>(creators, STANDIN_KEY);
}

extern "C" int unregistry(RWEResizeHashTable* creators) {
    return plugentry::unregisterCreator<StandInCreator>(creators, STANDIN_KEY);
}
