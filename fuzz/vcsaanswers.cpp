// Answers of the VCSA definition's four statements, read by VCSADef: the input is cut at
// NUL bytes into the definition, cell, antenna and carrier answers. Any answers either
// configure the definition or fail with a CvException; a cell whose values pass the start's
// checks gets a start command without shell syntax; the wait until the start is 6 to 20
// minutes and the stop follows the start by the duration read.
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
#include "qsxstudy/valuecheck.h"
#include "qsxstudy/vcsadef.h"
#include "quietlog.h"

namespace {

// Letters, digits and the command's own separators only.
bool plain(const RWEString& text) {
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-' || c == ' ' || c == ':' || c == '/' ||
                        (c == ';' && i + 2 == text.length()) || (c == '\n' && i + 1 == text.length());
        if (!ok) return false;
    }
    return true;
}

}  // namespace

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
        // The start command of a cell whose values pass the start's checks holds no byte a
        // shell would read.
        const bool studyValid = qsxValidValue(def.dataFile(), QSX_NAME) &&
                                (def.singleDN().isNull() || qsxValidValue(def.singleDN(), QSX_DIGITS));
        for (RWCollectable* item : def.ecps.items()) {
            auto* ecp = static_cast<ECP*>(item);
            for (size_t i = 0; studyValid && i < ecp->cellList().entries(); ++i) {
                auto* cell = static_cast<Cell*>(ecp->cellList()(i));
                if (!qsxValidValue(cell->localKey, QSX_DIGITS)) continue;
                if (!cell->antennaId.isNull() && !qsxValidValue(cell->antennaId, QSX_DIGITS)) continue;
                if (!cell->carrierId.isNull() && !qsxValidValue(cell->carrierId, QSX_DIGITS)) continue;
                RWEString command;
                def.startCommand(cell, static_cast<int>(i), command);
                fuzz::check(plain(command), "a checked start command with shell syntax");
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
