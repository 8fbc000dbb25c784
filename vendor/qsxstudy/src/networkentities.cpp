#include "qsxstudy/networkentities.h"

#include <cstdlib>
#include <memory>

#include "kitext/tokenizer.h"

Channel::Channel(CvTokenizer& row) : RWCollectableInt(0) {
    _channelNumber = std::atoi(row.next().data());
    _radioNumber = std::atoi(row.next().data());
    _memberNumber = std::atoi(row.next().data());
    _technology = row.next();
}

Channel::Channel(int n) : RWCollectableInt(n), _channelNumber(n) {}

Channel::~Channel() = default;

VoiceLAF::VoiceLAF(CvTokenizer& row) : RWCollectableString(row.next()) {
    _instanceId = row.next();
    _localKey = row.next();
    _seqth = std::atoi(row.next().data());
    _seqthT = std::atoi(row.next().data());
}

VoiceLAF::VoiceLAF(const RWEString& instanceId)
    : _instanceId(instanceId), _localKey(RWEString(0, RWEString::formatInt)) {}

VoiceLAF::~VoiceLAF() {
    _ampsChannels.clearAndDestroy();
    _tdmaChannels.clearAndDestroy();
}

Channel* VoiceLAF::find(Channel* probe) const {
    if (_ampsChannels.contains(probe) || _tdmaChannels.contains(probe)) return probe;
    return nullptr;
}

Antenna::Antenna(CvTokenizer& row) : RWCollectableString(row.next()) {
    _instanceId = row.next();
    _localKey = row.next();
}

Antenna::~Antenna() { _voiceLAFs.clearAndDestroy(); }

void Antenna::addVoiceLAF(VoiceLAF* voiceLAF) {
    std::unique_ptr<VoiceLAF> owned(voiceLAF);
    _voiceLAFs.insert(owned.get());
    owned.release();
}
