// The stand-in data server of the client tests (testing/fake_dataserver.py).
#pragma once

#include <gtest/gtest.h>

#include "testing/dataserver.h"

namespace hubtest {

using tvtest::FakeDataServer;

}  // namespace hubtest
