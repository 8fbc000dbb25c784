// A development aid: one line when a named scope is entered and one when it is left,
// indented by the nesting depth. Switched on by CV_STACKTRACER (any value).
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"

class StackTracer {
  public:
    StackTracer();
    virtual ~StackTracer();
    StackTracer(const StackTracer&) = delete;
    StackTracer& operator=(const StackTracer&) = delete;

    // True while the switch CV_STACKTRACER holds a value.
    bool enabled() const;

    // "<indent>>name", then one level deeper.
    void traceIn(const char* name);
    // One level up (never below 0), then "<indent><name".
    void traceOut(const char* name);
    // depth x width "|" characters, then "<" when leaving, ">" when entering.
    void indent(int leaving);
    void indentedWrite(const char* text);
    // Null selects standard error.
    void logStream(std::ostream* stream);

  private:
    int _depth = 0;
    int _indentWidth = 2;
    std::ostream* _stream;
};

// The process-wide tracer; never destroyed, so scopes may close while the process exits.
extern StackTracer& __stackTracer;

// Scope guard: traces entry on construction and exit on destruction while enabled.
class StackTrack {
  public:
    explicit StackTrack(const char* name);
    virtual ~StackTrack();
    StackTrack(const StackTrack&) = delete;
    StackTrack& operator=(const StackTrack&) = delete;

  private:
    RWEString _name;
    bool _traced;
};
