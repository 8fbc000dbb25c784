// CvExpState: the named slots that the nodes of expressions keep for the length of one
// run (one report, one aggregation block, one alarm pass), and the run's parameter set.
// Nodes register their slots in initialiseRun and read them by index when evaluated.
// A state belongs to one run on one thread and is not locked.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CVConfiguration;
class RWEResizeHashTable;

// One slot: its name (hashed and compared exactly), its value and its index.
class CvExpStateItem : public RWCollectableString {
  public:
    // With `owned` the item deletes the value when it is destroyed.
    CvExpStateItem(const RWEString& name, RWCollectable* value, int index, int owned);
    CvExpStateItem(const CvExpStateItem&) = delete;
    CvExpStateItem& operator=(const CvExpStateItem&) = delete;
    ~CvExpStateItem() override;

    RWCollectable* value() const { return _value; }
    int index() const { return _index; }
    int owned() const { return _owned; }

  private:
    RWCollectable* _value;
    int _index;
    int _owned;
};

class CvExpState {
  public:
    explicit CvExpState(CVConfiguration* configuration = nullptr);
    CvExpState(const CvExpState&) = delete;
    CvExpState& operator=(const CvExpState&) = delete;
    virtual ~CvExpState();

    int entries() const { return static_cast<int>(_slots.size()); }
    // The slot index of `name`, making the slot when there is none. For a name already
    // present the existing slot is kept, and an owned value passed in is deleted at once.
    int add(const RWEString& name, RWCollectable* value, int owned);
    int indexOf(const RWEString& name) const;  // -1 when absent
    RWCollectable* find(const RWEString& name) const;
    // The value of a slot; null for an index that names no slot.
    RWCollectable* find(int index) const;
    // Removes every slot; owned values are deleted.
    void reset();
    // Makes this state a view of `other`'s slots (same names, indices and values, none
    // owned); the configuration binding is not copied.
    void copy(CvExpState* other);
    // The bound parameter set, or the process's current one when none is bound.
    CVConfiguration* configuration() const;
    void write(std::ostream& out) const;

  private:
    CvExpStateItem* item(const RWEString& name) const;

    std::unique_ptr<RWEResizeHashTable> _slotsByName;  // not owning
    std::vector<std::unique_ptr<CvExpStateItem>> _slots;
    CVConfiguration* _configuration;
};
