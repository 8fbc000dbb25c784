// Helpers of the data server core's tests.
#pragma once

#include <string>

#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"

namespace hubtest {

// A current parameter set "test" holding the given VALUES entries while it lives.
class CurrentParameters {
  public:
    explicit CurrentParameters(const std::string& values) {
        FormFileEntry sets;
        sets.readFromString(("(CONFIGURATIONS (DEFAULT test) (CONFIGURATION test (VALUES " + values +
                             ")))").c_str());
        manager_.readEntry(sets, 1, 1);
        manager_.currentConfiguration("test", 1);
    }

  private:
    ConfigurationManager manager_;
};

}  // namespace hubtest
