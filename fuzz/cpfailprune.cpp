// The failure rate's pruned criteria: any criteria text, split into its top-level conditions
// and pruned for the alias t1, gives a text that does not start with " and " and that a
// second pruning leaves as it is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "quietlog.h"
#include "udrmaker/cpfailhierarchymanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static fuzz::QuietLog log;
    static CPFailHierarchyManager* manager = [] {
        auto* m = new CPFailHierarchyManager(log);
        m->noteRelation("1", "t", "", "", "", "", 0);
        return m;
    }();
    const std::string raw = fuzz::text(data, size);
    const RWEString text(raw.data(), raw.size());
    const std::string pruned = manager->prune(text, "t").str();
    fuzz::check(pruned.rfind(" and ", 0) != 0, "pruned text starts with and");
    // Pruning what is left changes nothing more.
    fuzz::check(manager->prune(RWEString(pruned.data(), pruned.size()), "t").str() == pruned, "pruning is not stable");
    return 0;
}
