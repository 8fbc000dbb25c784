// The first column of a select's rows, read directly from the database.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/db.h"

// The first column of every row of a select, as text ("NULL" for a null).
inline std::vector<std::string> firstColumn(RWDBConnection& db, const std::string& sql) {
    std::vector<std::string> out;
    RWDBResult r = db.executeSql(sql.c_str());
    EXPECT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    RWDBTable table = r.table();
    if (!table.isValid()) return out;
    RWDBReader reader = table.reader();
    while (reader()) {
        RWDBNullIndicator null;
        RWCString value;
        reader >> null >> value;
        out.push_back(null ? "NULL" : value.data());
    }
    return out;
}
