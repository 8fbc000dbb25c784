// The checks of values that a study puts into a program text run on an operations host: a
// value that fails one is never sent.
#pragma once

#include "kitext/rwestring.h"

enum QSXValueKind {
    // Cell numbers, antenna, carrier and DN values: one or more decimal digits.
    QSX_DIGITS = 0,
    // Tags, data-file names and full keys: [A-Za-z0-9_.-]+, not "." or "..", no leading "-".
    QSX_NAME = 1,
    // "/"-separated segments of the name class (an empty segment only before a leading "/").
    QSX_PATH = 2
};

bool qsxValidValue(const RWEString& value, int kind);
