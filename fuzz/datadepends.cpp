// A dependency data set from a loader or report program, as cvpm's reader takes it: the
// first byte picks the record kind (load or report), the rest is the XML text. Whatever
// the text, the reader either enters records or raises CvException, and the table's
// checks and clearing then run over what was entered. A text that reads as a tree is also
// walked as the element the connection reads (enter): the same records, the same failure
// (unless a CDATA section begins with "]>", which the tree joins to the one before).
#include <cstdint>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "procmgr/dataconflict.h"
#include "procmgr/processmanager.h"

namespace {

class NoTasks : public CvTaskController {
  public:
    void stopTask(int) override { ++stops; }
    CvXMLElement* runQuery(RWEString) override { return nullptr; }
    int stops = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const int kind = data[0] & 1;
    const std::string text = fuzz::text(data + 1, size - 1);
    NoTasks controller;
    CvDataConflict table(controller);
    std::string failure;
    try {
        CvXMLDataDepend(table, nullptr, kind).parse(text);
    } catch (const CvException& e) {
        failure = e.why();
    }
    const std::unique_ptr<CvXMLElement> tree(CvXMLio::elementFromString(RWEString(text), nullptr));
    if (tree && text.find("]>") == std::string::npos) {
        CvDataConflict walked(controller);
        std::string walkFailure;
        try {
            CvXMLDataDepend(walked, nullptr, kind).enter(*tree);
        } catch (const CvException& e) {
            walkFailure = e.why();
        }
        fuzz::check(walkFailure == failure, "the walk fails otherwise than the text reader");
        fuzz::check(walked.reportEntries() == table.reportEntries() &&
                        walked.loadEntries() == table.loadEntries(),
                    "the walk enters other records than the text reader");
    }
    // Entries without an owner of their own: the checks pair every load with every report.
    fuzz::check(kind == 0 ? table.reportEntries() == 0 : table.loadEntries() == 0,
                "a record of the other kind was entered");
    const int pairs = table.loadDataDepend(nullptr);
    fuzz::check(pairs == table.reportDataDepend(nullptr), "the two checks count differently");
    fuzz::check(pairs == 0, "one kind only, yet pairs overlap");
    table.clearDependData(nullptr);
    fuzz::check(table.clearAll() == 0, "entries left after clearing");
    return 0;
}
