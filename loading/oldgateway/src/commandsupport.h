// Helpers shared by the commands file, the actions and the package's command hooks.
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"

class CVConfiguration;
class FormFileEntry;
class Parameter;
class SocketStream;

namespace gwcommand {

// The values of an entry joined with one blank.
RWEString joinedValues(const FormFileEntry& entry);
// A message line: `head`, a line break, eight blanks and the entry as the form-file
// writer puts it (indent 4, two blanks), without its last line end.
RWEString messageWithEntry(const RWEString& head, FormFileEntry& entry);
// The parameter of that name in the current set; null without a set or parameter.
Parameter* currentParameter(const RWEString& name);
// Its value text, or empty.
RWEString currentValue(const RWEString& name);
// Whether `text` begins with `prefix`.
bool startsWith(const RWEString& text, const RWEString& prefix);

// One message from a framed stream, waiting in polls of one second for at most
// `timeoutSeconds`. 1: a message (its type and text set; a compressed body is left as
// it came, `length` bytes); 0: the connection is no longer usable; -1: nothing came in
// time (the connection is then dropped, since the conversation is out of step); -2: a
// frame announcing a negative length (dropped too; `text` holds the length).
int readMessage(SocketStream& stream, int timeoutSeconds, int& type, RWEString& text);

}  // namespace gwcommand
