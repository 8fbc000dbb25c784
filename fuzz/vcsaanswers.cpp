// Answers of the VCSA definition's four statements, read by VCSADef: the input is cut at
// NUL bytes into the definition, cell, antenna and carrier answers. Any answers either
// configure the definition or fail with a CvException; every cell hangs under the ECP its
// key names, the wait until the start is 6 to 20 minutes and the stop follows the start by
// the duration read.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "answers.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/vcsadef.h"
#include "quietlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::vector<std::string> parts = fuzz::split(fuzz::text(data, size), '\0', 4);
    fuzz::QuietLog log;
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    {
        VCSADef def("17", log);
        fuzz::Answers answers(parts.data(), parts.size());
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
