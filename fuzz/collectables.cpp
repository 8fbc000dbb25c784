// The kit's binary restore of collectables, as a persisted file would feed it: the first
// byte chooses a free restore or a restore into a form-file entry, the rest is the stream.
// A restored graph is stored again and freed; a failed restore must free what it made.
#include <memory>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "fuzzinput.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "kit/vstream.h"
#include "sysutil/formfile.h"

namespace {

// Frees a restored graph, each object once: what an owner holds (a dictionary's
// associations, an entry's values and children) goes with its owner.
void destroyGraph(RWCollectable* root) {
    std::vector<RWCollectable*> order, todo{root};
    std::unordered_set<RWCollectable*> seen, owned;
    while (!todo.empty()) {
        RWCollectable* c = todo.back();
        todo.pop_back();
        if (!c || !seen.insert(c).second) continue;
        order.push_back(c);
        if (auto* e = dynamic_cast<FormFileEntry*>(c)) {
            // Its values and children go with it; other objects may still refer to them.
            for (const RWOrdered* items : {&e->strings(), &e->entries()})
                for (RWCollectable* item : *items) {
                    owned.insert(item);
                    todo.push_back(item);
                }
        } else if (auto* a = dynamic_cast<RWCollectableAssociation*>(c)) {
            todo.push_back(a->key());
            todo.push_back(a->value());
        } else if (auto* coll = dynamic_cast<RWCollection*>(c)) {
            if (auto* d = dynamic_cast<RWHashDictionary*>(c)) {
                // The dictionary's iterator answers keys; its items are its associations.
                for (RWCollectable* item : d->RWHashTable::items()) {
                    owned.insert(item);
                    todo.push_back(item);
                }
            } else {
                auto it = coll->newIterator();
                while (RWCollectable* item = (*it)()) todo.push_back(item);
            }
        }
    }
    for (RWCollectable* c : order)
        if (!owned.count(c)) delete c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::stringstream buf(fuzz::text(data + 1, size - 1));
    RWbistream in(buf);
    if (data[0] & 1) {
        FormFileEntry entry;
        try {
            in >> static_cast<RWCollectable&>(entry);
        } catch (const RWxmsg&) {
            return 0;
        }
        std::stringstream again;
        RWbostream out(again);
        out << static_cast<const RWCollectable&>(entry);
        return 0;
    }
    RWCollectable* obj = nullptr;
    try {
        in >> obj;
    } catch (const RWxmsg&) {
        return 0;
    }
    if (!obj) return 0;
    std::stringstream again;
    RWbostream out(again);
    out << static_cast<const RWCollectable*>(obj);
    (void)obj->hash();
    destroyGraph(obj);
    return 0;
}
