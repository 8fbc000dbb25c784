// The assertion check: when the condition fails, one report line goes to the process
// log stream under the output lock and the process aborts.
#pragma once

class CvAsserter {
  public:
    explicit CvAsserter(bool condition, const char* message = nullptr, const char* detail = nullptr)
        : condition_(condition), message_(message), detail_(detail) {}

    // False when the condition holds; otherwise reports "INTERNAL ERROR! (file:line) Assert
    // failed: detail message" and aborts. A thread that already holds the output lock
    // writes its report without waiting for the lock.
    bool handle(const char* file, int line) const;

  private:
    bool condition_;
    const char* message_;
    const char* detail_;
};
