// SQL helpers of the enterprise report tests: run a statement, read first columns back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kit/db.h"

namespace ertest {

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
