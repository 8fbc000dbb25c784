// Form files: read an entry from text, write it and read it back (the text must be
// stable), copy it, and store and check a digest of it.
#include <string>

#include "fuzzinput.h"
#include "sysutil/formfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text = fuzz::cstr(fuzz::text(data, size));
    FormFileEntry entry;
    if (!entry.readFromString(text.c_str())) return 0;

    const RWEString written = entry.writeToString("  ");
    FormFileEntry back;
    fuzz::check(back.readFromString(written.data()) == 1, "written entry does not read back");
    fuzz::check(back.writeToString("  ") == written, "entry changed by writing and reading");

    FormFileEntry copied(entry);
    fuzz::check(copied.writeToString("  ") == written, "copy differs");
    // The digest goes into a child of a name the input does not use.
    const char* digestName = "FUZZ_DIGEST";
    if (written.contains(digestName)) return 0;
    copied.generateDigest(1, nullptr, digestName);
    fuzz::check(copied.verifyDigest(digestName) == 1, "stored digest does not verify");
    return 0;
}
