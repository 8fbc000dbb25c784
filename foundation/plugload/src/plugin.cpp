#include "plugload/plugin.h"

#include "kitext/resizehash.h"
#include "plugload/sharedenv.h"

SOCreator::~SOCreator() = default;

MapEntry::MapEntry(const RWEString& key, SOCreator* creator)
    : RWCollectableString(key), _creator(creator) {}

MapEntry::~MapEntry() {
    delete _creator;
}

MapEntry* getMapEntry(const RWEString& key, RWEResizeHashTable& table) {
    const RWCollectableString probe(key);
    return dynamic_cast<MapEntry*>(table.find(&probe));
}

SharedEnv::~SharedEnv() = default;

int SharedEnv::refreshScenarios() {
    return 0;
}

DDManagerControl::~DDManagerControl() = default;
