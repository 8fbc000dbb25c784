// Scenario files: the file text read, every scenario's expressions translated with a small
// cross-reference and the 1.10 adjustments applied; the filter scan on the raw text.
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "scenariomove/migrateenv.h"
#include "sysutil/args.h"

namespace {

MigrateEnv& env() {
    static MigrateEnv* made = [] {
        auto* e = new MigrateEnv;
        char program[] = "scenariomove", fxds[] = "-fxds", address[] = "1@127.0.0.1", file[] = "-file",
             name[] = "f", version[] = "-version", v110[] = "1.10";
        char* argv[] = {program, fxds, address, file, name, version, v110, nullptr};
        Args args(7, argv);
        e->parseArgs(args);
        return e;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string text = fuzz::cstr(fuzz::text(data, size));
    RWCString filter(text.c_str());
    const RWCString before = filter;
    // An unclosed call keeps its text.
    if (!scenariomove::activeFilter(filter) && filter != before) std::abort();
    const std::unique_ptr<CvXMLElement> document(CvXMLio::elementFromString(text.c_str()));
    if (!document) return 0;
    XrefMap map(nullptr, 1024);
    map.insert("4711", "BTS1Cell");
    map.insert("BTS1Cell", "9001");
    RWOrdered list;
    document->getNamedElements(list, "Scenarios.Scenario");
    for (size_t i = 0; i < list.entries(); ++i) {
        try {
            env().xrefScenario(*static_cast<CvXMLElement*>(list.at(i)), map);
        } catch (const CvException&) {
        }
    }
    return 0;
}
