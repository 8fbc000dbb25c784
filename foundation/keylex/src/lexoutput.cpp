#include "lexoutput.h"

#include <ostream>

#include "tracelog/trace.h"

namespace keylex {

void writeLine(std::ostream& os, const std::string& text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    os << text << std::endl;
}

}  // namespace keylex
