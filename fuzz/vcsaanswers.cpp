// Answers of the VCSA definition's four statements, read by VCSADef: the input is cut at
// NUL bytes into the definition, cell, antenna and carrier answers, each line one row. Any
// answers either configure the definition or fail with a CvException; every cell hangs
// under the ECP its key names, the wait until the start is 6 to 20 minutes and the stop
// follows the start by the duration read.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/vcsadef.h"
#include "quietlog.h"

namespace {

// Gives the parts in turn as rows of one DATASET, the last one again when asked for more.
class Answers : public XMLQueryInterface {
  public:
    explicit Answers(const std::vector<std::string>& parts) : _parts(parts) {}
    CvXMLElement* executeQuery(CvXMLElement&) override {
        const std::string& rows = _parts[_next < _parts.size() ? _next : _parts.size() - 1];
        ++_next;
        auto root = std::make_unique<CvXMLElement>(nullptr, "RESPONSE");
        CvXMLElement* data = root->appendElement("DATASET")->appendElement("DATA");
        for (const std::string& row : fuzz::split(rows, '\n', 64)) {
            CvXMLElement* object = data->appendElement("OBJECT");
            object->setAttribute("Class", "Table1", 1);
            object->appendCharacterData(RWEString(row.data(), row.size()));
        }
        return root.release();
    }

  private:
    const std::vector<std::string>& _parts;
    size_t _next = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::vector<std::string> parts = fuzz::split(fuzz::text(data, size), '\0', 4);
    fuzz::QuietLog log;
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    {
        VCSADef def("17", log);
        Answers answers(parts);
        bool configured = false;
        try {
            def.configure(&answers, 17, log);
            configured = true;
        } catch (const CvException&) {
        }
        for (RWCollectable* item : def.ecps.items()) {
            const auto* ecp = static_cast<const ECP*>(item);
            for (size_t i = 0; i < ecp->cellList().entries(); ++i) {
                const auto* cell = static_cast<const Cell*>(ecp->cellList()(i));
                fuzz::check(cell->systemId() + "-" + cell->ecpId() == ecp->fullKey(),
                            "a cell under another ECP than its key names");
            }
        }
        if (configured && def.duration() < INT_MAX) {
            const int wait = def.minutesToStart();
            fuzz::check(wait >= 6 && wait <= 20, "a wait outside 6 to 20 minutes");
            fuzz::check(def.startTime().isValid(), "an invalid start time");
            const long read = static_cast<long>(def.duration()) - wait;
            fuzz::check(def.stopTime().seconds() - def.startTime().seconds() == static_cast<unsigned long>(60 * read) ||
                            read < 0,
                        "a stop that does not follow the start by the duration");
        }
    }
    std::cout.rdbuf(saved);
    return 0;
}
