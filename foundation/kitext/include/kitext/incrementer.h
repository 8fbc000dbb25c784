// Growth policies of the extended collections, the prime search that chooses bucket
// counts, and the unique-insert interface that every extended collection offers.
#pragma once

#include <cstddef>

class RWCollectable;

// Turns a full collection's capacity into the next one. Policies are never deleted
// through the base.
class Incrementer {
  public:
    virtual unsigned increment(unsigned capacity) const = 0;

  protected:
    ~Incrementer() = default;
};

// Adds a fixed step (the result is kept within 0 .. UINT_MAX).
class BasicIncrementer : public Incrementer {
  public:
    explicit BasicIncrementer(int step) : step_(step) {}
    virtual ~BasicIncrementer() = default;
    unsigned increment(unsigned capacity) const override;
    // The process-wide policy with step 32; never destroyed.
    static Incrementer* global();

  private:
    int step_;
};

// Adds factor x capacity, at least minStep and at most maxStep.
class MultiplyingIncrementer : public Incrementer {
  public:
    MultiplyingIncrementer(float factor, int maxStep, int minStep)
        : factor_(factor), maxStep_(maxStep), minStep_(minStep) {}
    virtual ~MultiplyingIncrementer() = default;
    unsigned increment(unsigned capacity) const override;
    // The process-wide policy: factor 2.0, maxStep 4096, minStep 4; never destroyed.
    static Incrementer* global();

  private:
    float factor_;
    int maxStep_;
    int minStep_;
};

// Odd prime candidates only; 2 is never tried as a divisor, so next(0) is 1.
class PrimeNumber {
  public:
    // The first candidate above n that passes the test (the largest 32-bit prime when no
    // larger one fits).
    static unsigned next(unsigned n);
    static int isPrime(unsigned n);
};

// Pours items into any collection that refuses duplicates.
class RWEUniqueInsertor {
  public:
    // The item when it was added, or what the collection answers for a duplicate.
    virtual RWCollectable* insertunique(RWCollectable* item) = 0;
    // The number of items (the kit's count type).
    virtual size_t entries() const = 0;

  protected:
    ~RWEUniqueInsertor() = default;
};
