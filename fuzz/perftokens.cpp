// Token trees from form-file text: read the entry, build the tree, write it as an entry
// and read that back: the tree must keep its name and number of sub-tokens.
#include <memory>
#include <string>

#include "fuzzinput.h"
#include "kitext/exception.h"
#include "perftable/token.h"
#include "sysutil/formfile.h"

namespace {

size_t count(const PerformToken& token) {
    size_t n = 1;
    RWHashTableIterator it(token.subTokens());
    while (RWCollectable* item = it()) n += count(*static_cast<PerformToken*>(item));
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text = fuzz::cstr(fuzz::text(data, size));
    FormFileEntry entry;
    if (!entry.readFromString(text.c_str())) return 0;
    std::unique_ptr<PerformToken> token;
    try {
        token = std::make_unique<PerformToken>(entry);
    } catch (const CvException&) {
        return 0;
    }
    std::unique_ptr<FormFileEntry> written(token->createFormFileEntry());
    FormFileEntry back;
    fuzz::check(back.readFromString(written->writeToString("").data()) == 1,
                "written token entry does not read back");
    PerformToken again(back);
    fuzz::check(again == *token, "token name changed by writing and reading");
    fuzz::check(count(again) == count(*token), "token tree changed by writing and reading");
    return 0;
}
