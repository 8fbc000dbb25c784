// A small dictionary (Network 5 > Cell 6 > Sector 7) for the busy-hour tests, and an
// instance finder that answers from it.
#pragma once

#include <cstdlib>
#include <initializer_list>

#include "dictmodel/contextmanager.h"
#include "dictmodel/instances.h"
#include "kitext/rwestring.h"
#include "kitext/tokenizer.h"
#include "trafficstore/cvinstancefinder.h"

namespace bhtest {

// Instances: network 1; cells 10 and 11 under it; sectors 100, 101 under cell 10 and 110
// under cell 11.
inline PRContextManagerHandle dictionary(std::initializer_list<const char*> more = {}) {
    auto* m = new PRContextManager(0);
    PRContextManagerHandle handle(m);
    for (std::initializer_list<const char*> records :
         {{"1|5||N1|n1", "10|6|1|N1-C10|c10", "11|6|1|N1-C11|c11", "100|7|10|N1-C10-S100|s100",
           "101|7|10|N1-C10-S101|s101", "110|7|11|N1-C11-S110|s110"},
          more}) {
        for (const char* r : records) {
            CvStringTokenizer t(r, '|', 0, '\x7f');
            m->addEntityInstance(t);
        }
    }
    return handle;
}

class DictionaryFinder : public CvInstanceFinder {
  public:
    explicit DictionaryFinder(const PRContextManagerHandle& handle) : _handle(handle) {}
    // The instance's full key; its id when the dictionary has none.
    RWEString findName(int instanceId) override {
        const RWEString id(instanceId, RWEString::formatInt);
        PREntityInstance* inst = _handle.getBody()->entityInstance(id);
        return inst ? inst->fullKey() : id;
    }
    int parentInstance(int instanceId, int entityId) override {
        PREntityInstance* inst = _handle.getBody()->entityInstance(RWEString(instanceId, RWEString::formatInt));
        PREntityInstance* anc = inst ? inst->parentEntityInstance(RWEString(entityId, RWEString::formatInt)) : nullptr;
        return anc ? std::atoi(anc->id().data()) : -1;
    }

  private:
    PRContextManagerHandle _handle;
};

}  // namespace bhtest
