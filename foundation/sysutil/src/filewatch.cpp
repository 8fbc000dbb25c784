#include "sysutil/filewatch.h"

#include <sys/stat.h>

#include "tracelog/namedvar.h"
#include "tracelog/trace.h"

bool FileChecker::hasChanged() {
    struct stat st {};
    if (::stat(name.data(), &st) != 0) return false;
    const int64_t modified = st.st_mtim.tv_sec;
    if (modified <= lastModified) return false;
    lastModified = modified;
    return true;
}

FileChangedListener::FileChangedListener(const RWEString& path)
    : _checker(path), _timer(30.0, 1, this, 1) {}

FileChangedListener::~FileChangedListener() {
    stopWatching();
}

void FileChangedListener::stopWatching() {
    _timer.deRegisterSelf();
}

void FileChangedListener::expired(Timer&) {
    if (_checker.hasChanged()) fileChanged(_checker);
}

void FileChangedListener::initialCheck() {
    if (_checker.hasChanged()) fileChanged(_checker);
}

void FileChangedListener::fileChanged(const FileChecker&) {}

PropertyParserListener::PropertyParserListener(const RWEString& fileName)
    : FileChangedListener(fileName) {}

PropertyParserListener::~PropertyParserListener() {
    stopWatching();
}

void PropertyParserListener::fileChanged(const FileChecker& checker) {
    CvTraceStatic::output("PropertyParserListener::fileChanged()", checker.name.data());
    CvGlobalProperty::ReadPropertiesFile(checker.name.data());
}
