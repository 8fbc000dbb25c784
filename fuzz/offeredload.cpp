// Offered-load tables: read a table file, then look loads up over the whole range of
// circuit counts and grades of service the tables hold.
#include "fuzzinput.h"
#include "sysutil/traffic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    fuzz::MemFile file(fuzz::text(data, size));
    Traffic traffic;  // CV_OFFEREDLOAD unset: empty tables
    traffic.buildOfferedLoads(file.path().c_str());
    for (int circuits : {0, 1, 10, 40, 400, 2500, -1})
        for (double gos : {0.001, 0.02, 0.5, 1.05, 1.2, 25.0, -1.0, 1e300}) {
            (void)traffic.offeredLoadE(circuits, gos);
            (void)traffic.offeredLoadP(circuits, gos);
        }
    return 0;
}
