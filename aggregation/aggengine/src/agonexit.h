// A scope guard of the pool's work units: runs its action once when the scope ends,
// however it ends (a return, a failure of any kind, a cancellation).
#pragma once

#include <functional>
#include <utility>

class CvAgOnExit {
  public:
    explicit CvAgOnExit(std::function<void()> action) : action_(std::move(action)) {}
    CvAgOnExit(const CvAgOnExit&) = delete;
    CvAgOnExit& operator=(const CvAgOnExit&) = delete;
    ~CvAgOnExit() { action_(); }

  private:
    std::function<void()> action_;
};
