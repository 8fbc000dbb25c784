// Parameter-set files: a CONFIGURATIONS tree read into a fresh manager, written back and
// read again; the second reading must give the same sets.
#include <memory>
#include <string>

#include "fuzzinput.h"
#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"

namespace {
RWEString readAndDump(const char* text, bool& read) {
    FormFileEntry entry;
    read = entry.readFromString(text) == 1;
    if (!read) return RWEString();
    ConfigurationManager manager;
    (void)manager.readEntry(entry, 1, 1);
    std::unique_ptr<FormFileEntry> dump(manager.formFileEntry(1));
    return dump ? dump->writeToString("  ") : RWEString();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32768) return 0;
    const std::string text = fuzz::cstr(fuzz::text(data, size));
    bool read = false;
    const RWEString first = readAndDump(text.c_str(), read);
    if (!read || first.isNull()) return 0;
    const RWEString second = readAndDump(first.data(), read);
    fuzz::check(read, "written parameter sets do not read back");
    fuzz::check(readAndDump(second.data(), read) == second, "parameter sets do not settle");
    return 0;
}
