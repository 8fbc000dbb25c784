// The network below the cell that a PLM study works on: an antenna owns its voice LAFs, a
// voice LAF owns the channels of its two channel lists. Antennas and voice LAFs compare as
// their full keys (bytes), channels as their sort keys.
#pragma once

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class CvTokenizer;

// One radio channel of a voice LAF. The sort key is the collectable integer.
class Channel : public RWCollectableInt {
  public:
    // Channel number, radio number, member number (atoi) and technology; sort key 0.
    explicit Channel(CvTokenizer& row);
    // Sort key and channel number n, radio and member 0, no technology: a probe, or a
    // manually chosen channel.
    explicit Channel(int n);
    ~Channel() override;

    int channelNumber() const { return _channelNumber; }
    int radioNumber() const { return _radioNumber; }
    int memberNumber() const { return _memberNumber; }
    RWEString technology() const { return _technology; }

  private:
    int _channelNumber;
    int _radioNumber = 0;
    int _memberNumber = 0;
    RWEString _technology;
};

// One voice LAF (linear amplifier frame). The collectable string is its full key.
class VoiceLAF : public RWCollectableString {
  public:
    // Full key, instance id, local key, seqth and seqthT (atoi).
    explicit VoiceLAF(CvTokenizer& row);
    // The record that carries a stop command: no full key, local key "0", flags 0.
    explicit VoiceLAF(const RWEString& instanceId);
    VoiceLAF(const VoiceLAF&) = delete;
    VoiceLAF& operator=(const VoiceLAF&) = delete;
    // Destroys the channels of both lists.
    ~VoiceLAF() override;

    RWEString fullKey() const { return RWEString(static_cast<const RWCString&>(*this)); }
    RWEString instanceId() const { return _instanceId; }
    RWEString localKey() const { return _localKey; }
    int seqth() const { return _seqth; }
    int seqthT() const { return _seqthT; }
    // The analogue channels (every channel after a "Manual" reading), and the others.
    // Both sorted by sort key and owned by the voice LAF.
    RWSortedVector& ampsChannels() { return _ampsChannels; }
    RWSortedVector& tdmaChannels() { return _tdmaChannels; }
    const RWSortedVector& ampsChannels() const { return _ampsChannels; }
    const RWSortedVector& tdmaChannels() const { return _tdmaChannels; }
    RWEString stopCommand() const { return _stopCommand; }
    void stopCommand(const RWEString& command) { _stopCommand = command; }

    // The probe itself when either list holds a channel of its sort key, else null.
    Channel* find(Channel* probe) const;

  private:
    RWEString _instanceId;
    RWEString _localKey;
    int _seqth = 0;
    int _seqthT = 0;
    RWSortedVector _ampsChannels;
    RWSortedVector _tdmaChannels;
    RWEString _stopCommand;
};

// One antenna of a cell. The collectable string is its full key.
class Antenna : public RWCollectableString {
  public:
    // Full key, instance id, local key.
    explicit Antenna(CvTokenizer& row);
    Antenna(const Antenna&) = delete;
    Antenna& operator=(const Antenna&) = delete;
    // Destroys its voice LAFs.
    ~Antenna() override;

    RWEString fullKey() const { return RWEString(static_cast<const RWCString&>(*this)); }
    RWEString instanceId() const { return _instanceId; }
    RWEString localKey() const { return _localKey; }
    // Ascending full keys; owned.
    const RWSortedVector& voiceLAFs() const { return _voiceLAFs; }

    // Inserts the voice LAF at its sorted place and takes it over.
    void addVoiceLAF(VoiceLAF* voiceLAF);

  private:
    RWEString _instanceId;
    RWEString _localKey;
    RWSortedVector _voiceLAFs;
};
