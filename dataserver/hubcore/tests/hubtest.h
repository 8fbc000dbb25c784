// Helpers of the data server core's tests.
#pragma once

#include "testing/parameters.h"

namespace hubtest {

// A current parameter set "test" holding the given VALUES entries while it lives.
using CurrentParameters = tvtest::CurrentParameters;

}  // namespace hubtest
