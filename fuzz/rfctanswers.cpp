// Answers of the RF call trace definition's two statements, read by RFCTDef: the input is
// cut at a NUL byte into the definition answer and the ECP or cell answer. Any answers
// either configure the definition or fail with a CvException. For every ECP whose values
// pass the start's checks (tag, DN, data file, key, cell numbers), the trace, stop and dump
// lines hold no byte a shell would read.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "answers.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/rfctdef.h"
#include "qsxstudy/valuecheck.h"
#include "quietlog.h"

namespace {

bool safe(const RWEString& text) {
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-' || c == ' ' || c == '/' || c == '\n';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::vector<std::string> parts = fuzz::split(fuzz::text(data, size), '\0', 2);
    fuzz::QuietLog log;
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    {
        RFCTDef def("17", log);
        fuzz::Answers answers(parts.data(), 2);
        try {
            def.configure(&answers, 17, log);
        } catch (const CvException&) {
        }
        const bool study = qsxValidValue(def.tag(), QSX_NAME) && qsxValidValue(def.dn(), QSX_DIGITS) &&
                           qsxValidValue(def.dataFile(), QSX_NAME);
        for (RWCollectable* item : def.ecps) {
            auto* ecp = static_cast<ECP*>(item);
            bool valid = study && qsxValidValue(ecp->fullKey(), QSX_NAME);
            if (!def.useECP())
                for (size_t i = 0; valid && i < ecp->cellList().entries(); ++i)
                    valid = qsxValidValue(static_cast<const Cell*>(ecp->cellList()(i))->localKey, QSX_DIGITS);
            if (def.useECP()) fuzz::check(ecp->cellList().entries() == 0, "an ECP list row brought cells");
            if (!valid) continue;
            RWEString script, command, dump, dumpCommand;
            def.startScript(ecp, script, command);
            def.dumpScript(ecp, dump, dumpCommand);
            fuzz::check(safe(command), "a checked trace line with shell syntax");
            fuzz::check(safe(dumpCommand), "a checked dump line with shell syntax");
            fuzz::check(safe(def.stopScriptForOMP(ecp)), "a checked stop line with shell syntax");
            fuzz::check(safe(def.clearScript(ecp)), "a checked clear line with shell syntax");
        }
    }
    std::cout.rdbuf(saved);
    return 0;
}
