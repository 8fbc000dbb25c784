// Helpers of the message tests: the trace levels driven by a parameter set loaded in the
// test, and the error stream kept while a test looks at the traces.
#pragma once

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"

// Takes over a standard stream's buffer for its lifetime and keeps what is written.
class StreamCapture {
  public:
    explicit StreamCapture(std::ostream& stream)
        : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
    ~StreamCapture() { stream_.rdbuf(old_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string str() const { return text_.str(); }
    void clear() { text_.str(""); }

  private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* old_;
};

// A parameter set "test" made current, in which the trace parameters of the message
// classes can be set; every level starts at 0.
class TraceParameters {
  public:
    TraceParameters() {
        FormFileEntry sets;
        sets.readFromString(
            "(CONFIGURATIONS (DEFAULT test) (CONFIGURATION test (VALUES (Trace (REAL All 0)"
            " (REAL CvMessage 0) (REAL CvMessageLog 0) (REAL CvMessageError 0)"
            " (REAL CvHeartbeat 0) (REAL CvConnectRequest 0) (REAL CvConnectAccept 0)"
            " (REAL CvQueryRequest 0) (REAL CvQueryResponse 0) (REAL CvQueryError 0)))))");
        manager_.readEntry(sets, 1, 1);
        manager_.currentConfiguration("test", 1);
    }
    // Sets "Trace.<name>" to `level`.
    void set(const char* name, int level) {
        GlobalCurrentConfig->setParameterFromString(RWCString("Trace.") + name, RWEString(level), 1,
                                                    1);
    }

  private:
    ConfigurationManager manager_;
};
