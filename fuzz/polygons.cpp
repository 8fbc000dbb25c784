// Polygon files: read a list, write it, read the written file back. What a save writes
// its own load must read completely, each polygon unchanged.
#include <sstream>
#include <string>

#include "fuzzinput.h"
#include "geometry/polygons.h"

namespace {
struct Owned : Namedintpolylist {
    ~Owned() override { clearAndDestroy(); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::istringstream in(fuzz::text(data, size));
    Owned first;
    first.read(in, 0, 0, -1);
    std::ostringstream written;
    first.write(written);

    // Every polygon the list holds comes back as it was (the index, which readers ignore,
    // may differ), except those a file cannot carry: no vertices, or a name that is empty
    // or holds a field separator, line end or NUL.
    std::istringstream again(written.str());
    Owned second;
    second.read(again, 0, 0, -1);
    size_t next = 0;
    for (size_t i = 0; i < first.entries(); ++i) {
        const Namedintpolygon* p = first.polygon(i);
        const std::string name(p->name().data(), p->name().length());
        if (p->count() == 0 || name.empty() ||
            name.find_first_of(std::string(",\"\n\r\0", 5)) != std::string::npos)
            continue;
        fuzz::check(next < second.entries(), "a saved polygon file does not load back");
        fuzz::check(
            second.polygon(next)->compareTo(p) == 0 && second.polygon(next)->name() == p->name(),
            "a polygon changed by saving and loading");
        ++next;
    }
    fuzz::check(next == second.entries(), "loading a saved file made polygons up");
    return 0;
}
