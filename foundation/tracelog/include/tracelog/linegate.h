// A bound on the lines that one thread writes for a while: a server sets a gate on the
// thread that serves a client whose lines it bounds, and every line written on that thread
// (CvTraceStatic::output, cvWriteLine, cvWriteText) asks the gate first.
#pragma once

#include <cstddef>
#include <string>

class CvLineGate {
  public:
    virtual ~CvLineGate();
    // Whether a line of about `bytes` is written. When it is, `before` may be set to a line
    // that is written ahead of it (what was held back earlier, for instance).
    virtual bool admit(size_t bytes, std::string& before) = 0;

    // What the writers of lines ask: true when the calling thread has no gate, or its gate
    // admits the line. While the gate decides, the thread has none (a line that the gate
    // writes itself is not asked about again).
    static bool admits(size_t bytes, std::string& before);
};

// Sets a gate (null: none) on the calling thread for the scope's life, or until lift(); the
// gate the thread had before is then its gate again.
class CvLineGateScope {
  public:
    explicit CvLineGateScope(CvLineGate* gate);
    ~CvLineGateScope();
    CvLineGateScope(const CvLineGateScope&) = delete;
    CvLineGateScope& operator=(const CvLineGateScope&) = delete;
    void lift();

  private:
    CvLineGate* _previous;
    bool _set = true;
};
