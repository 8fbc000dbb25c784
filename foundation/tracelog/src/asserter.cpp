#include "tracelog/asserter.h"

#include <cstdlib>
#include <iostream>

#include "tracelog/logstream.h"
#include "tracelog/trace.h"

namespace {
CvEnvironment assertAction("CVASSERT_ACTION");
}

bool CvAsserter::handle(const char* file, int line) const {
    if (condition_) return false;
    RWMutexLock& lock = CvOutputStreamLock::lock();
    // A thread that holds the output lock already would wait for itself forever.
    const bool mine = lock.isAcquired();
    if (!mine) lock.acquire();
    std::ostream& os = *CvLogStream::init(&std::cerr);
    os << "INTERNAL ERROR! (" << (file ? file : "") << ":" << line
       << ") Assert failed: " << (detail_ ? detail_ : "") << " " << (message_ ? message_ : "")
       << "\n";
    os.flush();
    if (!mine) lock.release();
    std::abort();
}
