// The text of one printed field: the column's value at the object's row with every
// separator character written as 0x7F; nothing for a missing or null value.
#pragma once

#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "kitext/databuffer.h"

inline void appendFieldText(DataBuffer& out, CvColumn* column, const CvObjectBody* object,
                            char separator) {
    const CvValue value(column->value(object->rowRef()));
    if (value.isNull()) return;
    RWEString text = value.getString();
    for (size_t i = 0; i < text.length(); ++i)
        if (text[i] == separator) text[i] = '\x7F';
    out.append(text.data(), static_cast<unsigned>(text.length()));
}

// The fields of the columns joined by the separator.
inline void appendObjectLine(DataBuffer& out, const RWOrdered& columns, const CvObjectBody* object,
                             char separator) {
    for (size_t i = 0; i < columns.entries(); ++i) {
        if (i > 0) out.append(&separator, 1);
        appendFieldText(out, static_cast<CvColumn*>(columns.at(i)), object, separator);
    }
}
