// Indexable: the item of the system's own tables and keyed lists, found by a numeric key
// or ordered by compareTo.
#pragma once

class Indexable {
  public:
    virtual unsigned long key() const = 0;
    virtual ~Indexable() = default;
    // Negative when this item orders before `other`, 0 when equal, positive after.
    virtual int compareTo(const Indexable& other) const;
};

// An Indexable holding one int: its key is the value (as unsigned long, so negative
// values order after all others by key), its order that of the value.
class IndexableInteger : public Indexable {
  public:
    explicit IndexableInteger(int value) : value_(value) {}
    unsigned long key() const override { return static_cast<unsigned long>(value_); }
    int compareTo(const Indexable& other) const override;
    const int& value() const { return value_; }

  private:
    int value_;
};
