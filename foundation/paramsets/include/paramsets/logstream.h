// Output tools of the control-log loader and its gateway code: Logstream, a formatted
// stream that hands each text to a handler and can copy it to a tee file;
// RouteStreams, which puts the process's standard output and error onto a log file;
// and CVTrace, the older trace line layout.
#pragma once

#include <iosfwd>
#include <string>

#include "kit/cstring.h"

// The usual handler: writes the text to standard output and flushes it.
void lsdefaulthandler(char* text);

class Logstream {
  public:
    using Handler = void (*)(char*);

    explicit Logstream(Handler handler = lsdefaulthandler);

    Logstream& operator<<(const char* text);
    Logstream& operator<<(int value);     // "%*d" with intWidth
    Logstream& operator<<(long value);    // "%*ld" with longWidth
    Logstream& operator<<(double value);  // "%*.*lf" with doubleWidth and precision
    Logstream& operator<<(char c);
    Logstream& operator<<(Logstream& (*manipulator)(Logstream&)) { return manipulator(*this); }

    // Copies every later text to the file (appending); a null or empty name
    // keeps the tee file there was.
    void tee(const char* fileName);
    const std::string& teeFile() const { return teeFile_; }

    Handler handler;
    int intWidth = 6;
    int longWidth = 6;
    int doubleWidth = 6;
    int precision = 2;

  private:
    void put(std::string text);

    std::string teeFile_;
};

// Writes "\n".
Logstream& endl(Logstream& stream);

// Duplicates the descriptor of an open log file onto standard output and standard error.
class RouteStreams {
  public:
    explicit RouteStreams(std::ofstream& logFile);
    virtual ~RouteStreams();
    int isValid() const { return valid; }

  private:
    int valid = 0;
};

// Writes the function name padded to 40 characters, "| ", the message and a newline,
// then flushes. The number is not used.
void CVTrace(const char* function, int line, const RWCString& message, std::ostream& os);
