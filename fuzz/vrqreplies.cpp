// The replies the report program reads from its database and the configuration data server:
// the task configuration, the three dictionary selects, the cell series, the scenario and
// ancestor rows, and the gateway map answer. The input is the reply's XML text. The task configuration
// either takes one record per "Table1" row, or stops at an unusable row with the invalid-
// configuration message keeping the rows before it; the dictionary readers take any rows
// and fail, if at all, with a CvException.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "cfgauditbase/harnexreportinfo.h"
#include "cfgreportprog/configenv.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/args.h"

namespace {

// Answers every request with a copy of the reply under test.
class CannedReplies : public XMLQueryInterface {
  public:
    explicit CannedReplies(const RWEString& text) : _text(text) {}
    CvXMLElement* executeQuery(CvXMLElement&) override { return CvXMLio::elementFromString(_text); }

  private:
    RWEString _text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    static const bool quiet = [] {
        std::cout.rdbuf(nullptr);  // the lines each configuration row and look-up prints
        return true;
    }();
    (void)quiet;
    const std::string input = fuzz::text(data, size);
    const RWEString text(input.data(), input.size());
    std::unique_ptr<CvXMLElement> reply(CvXMLio::elementFromString(text));
    if (!reply) return 0;

    HarnexConfigEnv env;
    char program[] = "vrq", task[] = "-r", id[] = "42", verbosity[] = "-v", zero[] = "0";
    char* argv[] = {program, task, id, verbosity, zero};
    Args args(5, argv);
    env.parseArgs(args);

    size_t table1 = 0;
    const RWOrdered rows = reply->getNamedElements("DATASET.DATA.OBJECT");
    for (size_t i = 0; i < rows.entries(); ++i)
        table1 += static_cast<const CvXMLElement*>(rows.at(i))->getAttribute("Class") == "Table1";
    try {
        fuzz::check(env.configureTasks(reply.get()) == 1, "configureTasks answered other than 1");
        fuzz::check(env.reportTasks().size() == table1, "not one record per Table1 row");
    } catch (const CvException& e) {
        fuzz::check(std::string(e.why()) ==
                        "Invalid report configuration came from database. Check table RG_TaskList id = 42 for problems.",
                    "another failure than the invalid configuration");
        fuzz::check(env.reportTasks().size() < table1, "the unusable row was kept");
    }
    for (const auto& r : env.reportTasks()) fuzz::check(r->isValid() == 1, "an invalid record was kept");

    CannedReplies canned(text);
    env.setQueryInterface(&canned);
    try {
        env.configureContextManager();
    } catch (const CvException&) {
        // A missing context for the use tag, or rows the dictionary refuses.
    }

    // The row readers take any reply: rows of another width are skipped.
    try {
        env.fetchCellSeries();
        for (size_t i = 0; i < rows.entries(); ++i) {
            try {
                env.seriesForCell(std::atoi(static_cast<const CvXMLElement*>(rows.at(i))->getCharacterDataString().data()));
            } catch (const CvException&) {
            }
        }
        RWOrdered found;
        const int count = env.getInScenarioEntityInstances("Cell", found);
        fuzz::check(count == static_cast<int>(found.entries()), "the count is not the collection's");
        found.clearAndDestroy();
        env.getEntityInstance(105, "Cell");
        fuzz::check(env.getInstanceLocalId(105) != nullptr, "no instance for a local key");
        env.getDataSourceIndex("CFG RAW");
    } catch (const CvException&) {
    }
    // The gateway map answer: only objects of the entity's class are kept.
    env.decodeInstanceMap(reply.get(), "Cell", "3");
    env.setQueryInterface(nullptr);
    return 0;
}
