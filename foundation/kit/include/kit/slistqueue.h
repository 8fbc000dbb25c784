// RWSlistCollectablesQueue: a first-in first-out queue of collectables (not owned): append
// at the back, get from the front, remove any one item by identity.
#pragma once

#include "kit/collections.h"

class RWSlistCollectablesQueue : public RWOrdered {
  public:
    RWSlistCollectablesQueue() = default;

    // The front item, removed; null when the queue is empty.
    RWCollectable* get() { return removeFirst(); }
    // The front item, kept; null when the queue is empty.
    RWCollectable* first() const { return RWOrdered::first(); }
    // Removes the first item that is `target` itself (not an equal one); the item or null.
    RWCollectable* remove(const RWCollectable* target) override {
        for (size_t i = 0; i < entries(); ++i)
            if (at(i) == target) return removeAt(i);
        return nullptr;
    }
};
