// The test database under its earlier name, for tests written before testing/database.h.
#pragma once

#include "testing/database.h"

namespace pgtest {
using tvtest::envText;
using tvtest::PgTest;
using tvtest::TestDatabase;
}  // namespace pgtest
