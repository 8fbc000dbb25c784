// A current parameter set for a test: the set "test" holding the given VALUES entries
// (for example "(Trace (STRING DataCache 1))") is current while the object lives; the
// parameter notifiers (trace switches) follow it. Header only: the programs that use it
// link the parameter-set library already.
#pragma once

#include <string>

#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"

namespace tvtest {

class CurrentParameters {
  public:
    explicit CurrentParameters(const std::string& values) {
        FormFileEntry sets;
        sets.readFromString(
            ("(CONFIGURATIONS (DEFAULT test) (CONFIGURATION test (VALUES " + values + ")))").c_str());
        _manager.readEntry(sets, 1, 1);
        _manager.currentConfiguration("test", 1);
    }
    CurrentParameters(const CurrentParameters&) = delete;
    CurrentParameters& operator=(const CurrentParameters&) = delete;

  private:
    ConfigurationManager _manager;
};

}  // namespace tvtest
