// The rows of the alarm queries reach the model classes by position.
#pragma once

#include "kitext/stringcollection.h"

// The row, once its last column (of `columns`) is known to be there: a short row is one
// clear error (CvException) before any member is read.
inline const RWEStringCollection& completeRow(const RWEStringCollection& row, int columns) {
    row.getString(columns - 1);
    return row;
}
