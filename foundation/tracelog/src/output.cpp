#include "tracelog/output.h"

#include <cstring>
#include <ostream>
#include <string>

#include "tracelog/linegate.h"
#include "tracelog/trace.h"

void cvWriteLine(std::ostream& os, std::string_view text) {
    // The thread's gate may hold the line back, or have a line written ahead of it.
    std::string before;
    if (!CvLineGate::admits(text.size() + 1, before)) return;
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    if (!before.empty()) os << before << '\n';
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
    os.put('\n');
    os.flush();
}

void cvWriteText(std::ostream& os, std::string_view text) {
    std::string before;
    if (!CvLineGate::admits(text.size(), before)) return;
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    if (!before.empty()) os << before << '\n';
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
    os.flush();
}

void cvWriteLine(std::ostream& os, const char* text) {
    cvWriteLine(os, std::string_view(text ? text : ""));
}

const char* cvErrnoText(int err) {
    const char* text = ::strerrordesc_np(err);
    return text ? text : "Unknown error";
}
