// Trace switches and the one locked trace output of the process.
//
// A switch is a named variable of the group "Environment", read from the environment
// variable of the same name when the library that declares it is loaded. Trace lines
// from all threads go through CvTraceStatic::output, one whole line per call, under the
// process-wide output lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>

#include "kit/cstring.h"
#include "kit/sync.h"

class CvGlobalNamedVariable;

class CvEnvironment {
  public:
    // Binds the variable `name` of the group "Environment". A variable without text takes
    // the environment variable's text when set (empty counts as set), else defaultValue.
    explicit CvEnvironment(const char* name, const char* defaultValue = nullptr);

    // Replaces the variable's text; the process environment is not changed.
    void putEnv(const char* value);
    // Reads the environment variable again; unset leaves the variable without text.
    void getEnv();

    // The integer value: non-zero means on. Read without a lock.
    int intValue() const;
    operator int() const { return intValue(); }  // NOLINT: switches are tested as ints
    bool isSet() const;
    RWCString text() const;
    CvGlobalNamedVariable& variable() const { return _var; }

  private:
    CvGlobalNamedVariable& _var;
};

// A switch of the group "ObjectTrace"; never read from the environment.
class CvObjectTrace {
  public:
    explicit CvObjectTrace(const char* name);
    void override(int value);
    int intValue() const;
    operator int() const { return intValue(); }  // NOLINT

  private:
    CvGlobalNamedVariable& _var;
};

class CvDataTrace {
  public:
    static uint32_t _traceflag;
    // Sets (on != 0) or clears bit 0..31 of the mask; other bits change nothing.
    static void override(int bit, int on);
};

// The process-wide output lock. It is never destroyed, so detached threads may still
// trace while the process exits.
class CvOutputStreamLock {
  public:
    static RWMutexLock& lock();
    static RWMutexLock& _ostream_lock;
    static void forceInit();
};

class CvTraceStatic {
  public:
    // Writes one trace line to the process log stream (standard error unless a log
    // stream is installed).
    static void output(const char* function, const char* message);
    // The same line to `os`; the process log stream is still set up first.
    static void output(const char* function, const char* message, std::ostream& os);
    // The same line to `os`, left in the stream's buffer: for a run of lines that the
    // caller flushes once at its end.
    static void outputUnflushed(const char* function, const char* message, std::ostream& os);
    // The current local time, served from a cache refreshed once per minute.
    static std::tm getCurrentTimestamp();
};

// The development switch CV_DEVELOPMENT, for other libraries to test.
extern CvEnvironment __envCVDevelopment;
// Whether development trace is on: CV_DEVELOPMENT holds a non-zero integer (so 0 is off).
inline bool cvDevelopment() { return __envCVDevelopment.intValue() != 0; }
