// The level of a trace switch: stored by the switch's notifier on the thread that changes
// the settings, read on every other thread (both atomically, relaxed). 0 is off; higher
// levels add detail.
#pragma once

#include <algorithm>
#include <atomic>
#include <initializer_list>

class CvTraceLevel {
  public:
    CvTraceLevel() = default;
    CvTraceLevel(const CvTraceLevel&) = delete;  // a notifier holds the address
    CvTraceLevel& operator=(const CvTraceLevel&) = delete;

    int level() const { return std::atomic_ref<int>(_level).load(std::memory_order_relaxed); }
    bool on() const { return level() != 0; }
    void set(int n) { std::atomic_ref<int>(_level).store(n, std::memory_order_relaxed); }
    // The integer a notifier stores the level into.
    int& variable() { return _level; }

    // The highest of several levels: a unit traced by more than one switch.
    static int highest(std::initializer_list<int> levels) { return std::max(levels); }

  private:
    alignas(std::atomic_ref<int>::required_alignment) mutable int _level = 0;
};
