// Aggregation definition and rule-set files as the definition loader reads them: the first
// byte chooses the kind, the rest is the file. A read either raises CvException or gives a
// definition whose columns are numbered in order, or a rule set of well-formed rules.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "aggcore/agdef.h"
#include "aggcore/agdefloader.h"
#include "aggcore/agjob.h"
#include "aggcore/rules.h"
#include "dbext/localxmlquery.h"
#include "fuzzinput.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"

namespace {

class Action : public CvAgFilteredActionDef {
  public:
    using CvAgFilteredActionDef::CvAgFilteredActionDef;
    void aggregate(CvPackage*, CvAgPackage*, CvAgColumnMap*, CvAgBlockResult, CvObjectList*,
                   CvExpState*) override {}
};

class Column : public CvAgColDef {
  public:
    CvAgActionDef* createAction() override { return new Action(this); }
    CvAgColDef* clone() override { return new Column; }
    CvValue getNullReplacement(RWEString) override { return CvValue(); }
};

RWEStringCollection row(const char* file) {
    RWEStringCollection r;
    for (const char* item : {"1", "CELL", "def", file, "3600", "1", "", "", "900", ""})
        r.insert(RWEString(item));
    return r;
}

struct Setup {
    Setup() {
        // The files are read from the working folder (no CV_AG_DEF_DIR).
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("agdeffiles." + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        factory.registerType("SUM", new Column);
        loader = std::make_unique<CvAgDefLoader>(input, factory,
                                                 new LocalXMLQueryServer(nullptr, "fuzz"), nullptr);
    }
    class Queue : public CvAgJobProducer {
      protected:
        void run() override {}
    } input;
    CvAgColDefFactory factory;
    std::unique_ptr<CvAgDefLoader> loader;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    static Setup setup;
    const bool ruleSet = data[0] & 1;
    {
        std::ofstream out("f.xml", std::ios::binary | std::ios::trunc);
        out << fuzz::text(data + 1, size - 1);
        fuzz::check(static_cast<bool>(out), "write failed");
    }
    CvAgJob job(1, RWTime::now());
    RWEStringCollection r = row("f.xml");
    try {
        if (ruleSet) {
            RWEStringCollection rr;
            for (const char* item : {"1", "CELL", "rules", "f.xml"}) rr.insert(RWEString(item));
            CvAgRuleSet rules(rr);
            setup.loader->loadRuleSetFile(&rules, &job);
            for (int i = 0; i < rules.nRules(); ++i)
                fuzz::check(rules.rule(i)->type() == CvAgRule::SQL ||
                                rules.rule(i)->type() == CvAgRule::EXPRESSION,
                            "a rule of another type");
        } else {
            CvAgDef def(r);
            setup.loader->loadDefFile(&def, &job);
            RWOrdered columns;
            def.getColumns(columns);
            fuzz::check(columns.entries() > 0, "a definition without columns was read");
            for (size_t i = 0; i < columns.entries(); ++i)
                fuzz::check(
                    static_cast<CvAgColDef*>(columns.at(i))->columnId() == static_cast<int>(i),
                    "columns numbered out of order");
        }
    } catch (const CvException&) {
    }
    return 0;
}
