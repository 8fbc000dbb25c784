// StatInfo: the size, modification time and line count of one file.
#pragma once

#include <sys/stat.h>

#include "kitext/rwestring.h"

class Directory;

class StatInfo {
  public:
    // The name is the path (empty for null); then stat().
    explicit StatInfo(const char* path);
    explicit StatInfo(Directory* directory);
    virtual ~StatInfo();

    // Reads the status again. Returns true when it could NOT be read, false on success.
    bool stat();
    // From the last stat(): true with the value when it succeeded, else false and 0.
    bool modificationTime(long& t) const;
    bool size(unsigned long& s) const;
    // The number of line ends in the file (a last line without one is not counted);
    // false when the file cannot be opened.
    bool count(unsigned long& lines) const;

    const RWEString& fileName() const { return _fileName; }

  private:
    struct ::stat _fileStatus {};
    RWEString _fileName;
    bool _statValid = false;
};
