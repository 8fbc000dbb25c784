// The trace levels of the message tests, driven by a parameter set loaded in the test.
#pragma once

#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"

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
