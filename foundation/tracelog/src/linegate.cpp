#include "tracelog/linegate.h"

namespace {
thread_local CvLineGate* threadGate = nullptr;
}  // namespace

CvLineGate::~CvLineGate() = default;

bool CvLineGate::admits(size_t bytes, std::string& before) {
    CvLineGate* gate = threadGate;
    if (!gate) return true;
    threadGate = nullptr;
    bool admitted = true;
    try {
        admitted = gate->admit(bytes, before);
    } catch (...) {
        // A gate that fails lets the line through.
    }
    threadGate = gate;
    return admitted;
}

CvLineGateScope::CvLineGateScope(CvLineGate* gate) : _previous(threadGate) {
    threadGate = gate;
}

CvLineGateScope::~CvLineGateScope() {
    lift();
}

void CvLineGateScope::lift() {
    if (!_set) return;
    threadGate = _previous;
    _set = false;
}
