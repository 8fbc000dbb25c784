// Helpers shared by the library's sources.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace legacy {

// Local time of t in the selected zone into *out; false when no zone can be loaded.
bool selectedLocalTime(long t, struct tm* out);
// A name that may be joined into a path: not empty, ".", ".." and without '/'.
bool safeName(const char* name);
// The mode of a file in a folder of mode `dir`: readable and writable as far as the folder
// is open (other-write only when the folder has it).
mode_t modeFromDirectory(mode_t dir);
// The legacy root, or "" when CVC (or QMV) is unset.
std::string root();
// Groups of the real user when the access tests check on its behalf (superuser), else null.
const std::vector<gid_t>* accessGroups();

}  // namespace legacy

struct LST2;
struct tz_entry;
namespace legacy {
// A copy of the local zone list (tz_entry items; bt_free_list).
LST2* localZoneList();
// A zone entry without rules, its offset and daylight flag taken from the zone text (null
// when memory runs out); appended to a list (0, or -1 and the entry freed); freed alone.
tz_entry* zoneEntry(const char* system, const char* zone);
int appendZone(LST2* list, tz_entry* entry);
void freeZone(tz_entry* entry);
// Forgets the name-service client's servers, handles and warnings (tests start afresh).
void resetNameService();
}  // namespace legacy
