#include "tracelog/output.h"

#include <cstring>
#include <ostream>

#include "tracelog/trace.h"

void cvWriteLine(std::ostream& os, std::string_view text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
    os.put('\n');
    os.flush();
}

void cvWriteText(std::ostream& os, std::string_view text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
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
