// Answers of the network queries read by ECPReader and CellReader through XMLResponse: the
// text is read as the ECP rows, then as the cell, antenna and voice LAF rows (the first
// byte picks which passes run). Any text either fails with a CvException or leaves every
// cell, antenna and voice LAF under the parent its key names; destroying the ECP list
// frees each object once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"

namespace {

// The key's first n fields split at "-" (empty ones kept), joined again: the parent's key.
RWEString parentKey(const RWEString& key, int n) {
    Tokenizer fields(key, 0);
    RWEString out = fields.next('-');
    for (int i = 1; i < n; ++i) out += "-" + fields.next('-');
    return out;
}

void checkTree(const RWOrdered& ecps) {
    for (size_t e = 0; e < ecps.entries(); ++e) {
        const auto* ecp = static_cast<const ECP*>(ecps(e));
        const RWSortedVector& cells = ecp->cellList();
        for (size_t c = 0; c < cells.entries(); ++c) {
            const auto* cell = static_cast<const Cell*>(cells(c));
            fuzz::check(cell->systemId() + "-" + cell->ecpId() == ecp->fullKey(), "cell under the wrong ECP");
            for (size_t a = 0; a < cell->antennaList.entries(); ++a) {
                const auto* antenna = static_cast<const Antenna*>(cell->antennaList(a));
                fuzz::check(parentKey(antenna->fullKey(), 3) == RWEString(*cell), "antenna under the wrong cell");
                const RWSortedVector& lafs = antenna->voiceLAFs();
                for (size_t v = 0; v < lafs.entries(); ++v)
                    fuzz::check(parentKey(static_cast<const VoiceLAF*>(lafs(v))->fullKey(), 4) == antenna->fullKey(),
                                "voice LAF under the wrong antenna");
            }
        }
    }
}

void parse(XMLResponseTarget& target, const RWEString& text) {
    try {
        XMLResponse(&target).parse(text, FlatXMLResponse::START);
    } catch (const CvException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const unsigned pick = data[0];
    const std::string raw = fuzz::text(data + 1, size - 1);
    const RWEString text(raw.data(), raw.size());
    RWOrdered ecps;
    {
        ECPReader ecpReader(ecps, "1");
        parse(ecpReader, text);
        CellReader cells(ecps);
        static const char* const sections[] = {"Cells", "Antennas", "VoiceLAFs", "cells"};
        for (int pass = 0; pass < 4; ++pass) {
            if ((pick >> pass & 1) == 0) continue;
            cells.section = sections[pass];
            parse(cells, text);
        }
    }
    checkTree(ecps);
    ecps.clearAndDestroy();
    return 0;
}
