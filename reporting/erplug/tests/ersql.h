// Helpers of the enterprise report tests: run a statement, read first columns back, wait
// until a manager has run every step it queued.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "erplug/ermanager.h"
#include "kit/db.h"
#include "testing/program.h"

namespace ertest {

// Waits (with a generous bound) until no step of the manager waits or runs.
inline void settle(ERManager& manager) {
    EXPECT_TRUE(tvtest::eventually([&] { return manager.idle(); }, 120000)) << manager.queuedSteps() << " queued";
}

inline void sqlExec(RWDBConnection& conn, const std::string& sql) {
    RWDBResult r = conn.executeSql(sql.c_str());
    ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
}

// The first column of every row, joined by ",".
inline std::string sqlColumn(RWDBConnection& conn, const std::string& sql) {
    RWDBReader reader = conn.executeSql(sql.c_str()).table().reader();
    std::string out;
    while (reader()) {
        RWCString v;
        reader >> v;
        if (!out.empty()) out += ",";
        out += v.data();
    }
    return out;
}

}  // namespace ertest
