// Independent peers written in Python: a script run by the system's python3 as a child
// process, speaking to the code under test over real sockets.
#pragma once

#include <string>
#include <vector>

#include "testing/program.h"

namespace tvtest {

// The path of the python3 the tests run peers with.
const char* python3();

// `python3 script args...` with its standard output read through Child (standard error
// on the same pipe, or in errFile when given).
class PythonPeer : public Child {
  public:
    explicit PythonPeer(const std::string& script, const std::vector<std::string>& args = {},
                        const std::string& errFile = "");

    // Waits for the line "PORT n" that a listening peer prints first; n, or "" when
    // another line or none came within `seconds`.
    std::string awaitPort(int seconds = 30);
};

}  // namespace tvtest
