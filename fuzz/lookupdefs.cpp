// Lookup manager definition files: the input is the file (read through its path), the
// gateway definition files it names are stood in by a fixed text (they are read whole and
// never parsed there); a clear CvException is the only failure allowed, and every
// definition handed over before it is found by its name.
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "kitext/exception.h"
#include "lookups/lookupdef.h"
#include "lookups/lookupdefloader.h"
#include "lookups/lookupmanager.h"

namespace {

class NoFilesLoader : public CvGatewayLookupDefLoader {
  public:
    using CvGatewayLookupDefLoader::CvGatewayLookupDefLoader;
    void loadFromFile(const RWEString& name, const RWEString& fileName, int timeout) override {
        names.emplace_back(name.data(), name.length());
        loadFromString(name, fileName, timeout);
    }
    std::vector<std::string> names;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::MemFile file(fuzz::text(data, size));
    CvLookupManager manager;
    NoFilesLoader loader(&manager);
    try {
        loader.loadFromLookupManagerDefFile(RWEString(file.path().c_str()));
    } catch (const CvException&) {
    }
    fuzz::check(manager.nLookupDefs() == static_cast<int>(loader.names.size()),
                "every definition read reaches the manager");
    for (const std::string& name : loader.names) {
        CvLookupDef* def = manager.findLookupDef(RWEString(name.data(), name.size()));
        fuzz::check(def != nullptr, "a loaded definition is found by its name");
        fuzz::check(std::string(def->data(), def->length()) == name, "found by its exact name");
    }
    return 0;
}
