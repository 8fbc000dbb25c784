// The replay state of a gateway: every package's replay settings saved as one
// REPLAY_CONFIGURATION tree and read back from one.
#include "oldgateway/appgateway.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/replayconfiguration.h"
#include "sysutil/formfile.h"

void AppGateWay::buildReplayConfigurations() {
    for (size_t i = 0; i < _list.entries(); ++i) {
        AttributeFactory* p = _list[i];
        if (!p || !p->replayEntry() || p->replayConfiguration()) continue;
        FormFileEntry entry(*p->replayEntry());
        p->replayConfiguration(&entry);
    }
}

std::unique_ptr<FormFileEntry> AppGateWay::saveReplayState(int all, int full) {
    std::unique_ptr<FormFileEntry> tree;
    for (size_t i = 0; i < _list.entries(); ++i) {
        const AttributeFactory* p = _list[i];
        const ReplayConfiguration* c = p ? p->replayConfiguration() : nullptr;
        if (!c || p->factoryType() != ATTRIBUTE_FACTORY_PACKAGE || (!all && !c->changed())) continue;
        if (tree)
            c->state(*tree, full);
        else
            tree.reset(c->state(full));
    }
    return tree;
}

void AppGateWay::loadReplayState(FormFileEntry* state, int initial) {
    for (size_t i = 0; i < _list.entries(); ++i) {
        AttributeFactory* p = _list[i];
        ReplayConfiguration* c = p ? p->replayConfiguration() : nullptr;
        if (c && p->factoryType() == ATTRIBUTE_FACTORY_PACKAGE) c->update(state, initial);
    }
}
