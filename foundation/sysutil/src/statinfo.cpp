#include "sysutil/statinfo.h"

#include <fstream>

#include "sysutil/directory.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment statInfoTrace("CV_STATINFO_TRACE");

}  // namespace

StatInfo::StatInfo(const char* path) : _fileName(path ? path : "") {
    stat();
}

StatInfo::StatInfo(Directory* directory) : _fileName(directory ? *directory : RWEString()) {
    stat();
}

StatInfo::~StatInfo() = default;

bool StatInfo::stat() {
    const bool failed = ::stat(_fileName.data(), &_fileStatus) != 0;
    _statValid = !failed;
    return failed;
}

bool StatInfo::modificationTime(long& t) const {
    t = _statValid ? static_cast<long>(_fileStatus.st_mtime) : 0;
    return _statValid;
}

bool StatInfo::size(unsigned long& s) const {
    s = _statValid ? static_cast<unsigned long>(_fileStatus.st_size) : 0;
    return _statValid;
}

bool StatInfo::count(unsigned long& lines) const {
    lines = 0;
    std::ifstream in(_fileName.data(), std::ios::binary);
    if (!in.is_open()) return false;
    Stopwatch watch(1);
    RWCString line;
    // A read that reaches the end of the file ends the count, so a last line without a
    // line end is not counted.
    while (line.readLine(in, false) && !in.eof()) ++lines;
    const double seconds = watch.stop();
    if (statInfoTrace) {
        const RWEString text =
            RWEString::format("%lu", lines) + " line(s) read in " + RWEString(seconds) + "s";
        CvTraceStatic::output("StatInfo::count", text.data());
    }
    return true;
}
