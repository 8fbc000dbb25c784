// Collectable wrappers that let plain values live in kit collections. Both keep the
// kit's class identity (no class id, not registered with the factory).
#pragma once

#include "kit/collectable.h"
#include "kit/regexp.h"

// A double that compares and equals by value. Not-a-number compares equal to
// everything in compareTo, is equal to nothing in isEqual, and hashes to 0.
class RWECollectableDouble : public RWCollectable {
  public:
    RWECollectableDouble(double v = 0.0) : value_(v) {}  // NOLINT
    RWECollectableDouble(const RWECollectableDouble&) = default;
    RWECollectableDouble& operator=(const RWECollectableDouble&) = default;
    ~RWECollectableDouble() override;

    double value() const { return value_; }
    void value(double v) { value_ = v; }

    int compareTo(const RWCollectable* other) const override;
    // The value truncated toward zero to 32 bits, clamped to the representable range.
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

  private:
    double value_;
};

// A regular expression held by value; hashing, comparison and equality are identity.
class RWECollectableRegexp : public RWCollectable {
  public:
    explicit RWECollectableRegexp(const RWCRegexp& re) : re_(re) {}
    ~RWECollectableRegexp() override;
    operator RWCRegexp() const { return re_; }  // NOLINT

  private:
    RWCRegexp re_;
};
