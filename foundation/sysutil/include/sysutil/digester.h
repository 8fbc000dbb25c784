// Digester: a 32-bit digest over texts and numbers, an order-insensitive fold of their
// string hashes into a state seeded from a fixed text. Stored digests depend on both
// the fold and the kit's string hash, so neither may change.
#pragma once

#include "kit/cstring.h"

class Digester {
  public:
    Digester();
    virtual ~Digester();
    // Folds in the hash h of the text, rotated left by h mod 32 bits.
    void accumulate(const RWCString& text);
    // Folds in n, rotated left by its low five bits.
    void accumulate(int n);
    // "0x%08X" of the state.
    RWCString digestString() const;
    unsigned state() const { return _state; }

  private:
    unsigned _state;
};
