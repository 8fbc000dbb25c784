// Helpers for the names used in look-ups: "list.name:qualifier".
#pragma once

#include "kit/cstring.h"

class FormFileEntry;

namespace paramsets {

// The qualifier (from the last ':' on) of a look-up name, or null when there is none.
// The pointer is into `name`.
const char* qualifierOf(const RWCString& name);
// An entry written for a message: a line break, eight blanks and the entry, never
// touching the files that sub-file references name.
RWCString entryText(FormFileEntry& entry);
// A message about an entry: `head`, a line break, eight blanks and the entry, without the
// entry's last line end (a message line for cvWriteLine).
RWCString messageWithEntry(const RWCString& head, FormFileEntry& entry);
// Values of an entry joined with single blanks.
RWCString joinedValues(const FormFileEntry& entry);

}  // namespace paramsets
