// Pathname: one file path kept as written ("${NAME}" references to environment
// variables and a leading "~/" unexpanded) and expanded whenever it is read as text.
// No normalisation: repeated slashes, "." and ".." stay as written.
#pragma once

#include "kitext/rwestring.h"

class Pathname {
  public:
    explicit Pathname(const char* path = nullptr) : _path(path ? path : "") {}
    // dir, then name appended as by operator+=.
    Pathname(const char* dir, const char* name);
    virtual ~Pathname();

    // An absolute s replaces the path; otherwise "/" (unless the path is empty or ends
    // with one) and s are appended. A null s appends only the "/".
    Pathname& operator+=(const char* s);

    // Up to and including the last "/" (the whole path when there is none).
    RWEString dirname(int expand = 0) const;
    // After the last "/" (empty when there is none or the path ends with one).
    RWEString basename(int expand = 0) const;
    Pathname& chop();

    RWEString pathname() const { return expandEnvVars(_path.data()); }
    RWEString operator()() const { return pathname(); }
    operator RWEString() const { return pathname(); }  // NOLINT: reads as its text

    // The expanded path, prefixed with the working directory and "/" when relative.
    // When the working directory cannot be read, a message goes to standard error and
    // the relative path is returned.
    RWEString absolutePath() const;
    // "\\~" + host name + absolutePath() with every "/" as "\"; empty when the host
    // name cannot be read.
    RWEString ntPath() const;
    // Directory::exists of the expanded path: 1 directory, 0 not one or missing, -1
    // another failure.
    int isdir() const;

    // The text with references expanded, recursively and left to right. A reference
    // met twice within one top-level reference is recursive: a message goes to standard
    // output and the partial expansion is returned. Unset variables expand to nothing.
    static RWEString expandEnvVars(const char* text);
    // `target` relative to the working directory; unchanged when their first
    // components differ (a relative target included).
    static RWEString getRelativePath(const char* target);
    // Puts one "../" in front of s for every "/" in p; returns a copy of s.
    static RWEString prependDotDot(const char* p, RWEString& s);

    // The file operations use the path as stored, unexpanded.
    // Creates or truncates the file with `mode`; 1 when it could be created.
    virtual int createFile(int mode);
    // 1 when the status can be read and the whole mode word equals `mode`.
    int permissionStatus(int mode) const;
    // 1 when the status can be read; errno tells why not.
    int exists() const;
    // createFile(mode) when missing (0 when that fails), then permissionStatus(mode).
    int ensureStatus(int mode);
    int changePermission(int mode) const;
    int length() const { return static_cast<int>(_path.length()); }

  private:
    RWEString _path;
};
