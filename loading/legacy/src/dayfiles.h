// Day log files shared by the writer, the reader and the alarm store: directory selection,
// day-file names, creation with the final mode, and the locked append of one record with
// its index entries.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <sys/types.h>

namespace legacy {

enum { kEntrySize = 20, kKeySize = 10, kSparseEvery = 2000 };
constexpr unsigned char kMarker = 0xBE;

// A day log directory chosen for reading or writing.
struct LogDirectory {
    std::string name;   // source or display name
    std::string ident;  // at most 8 characters
    std::string node;   // at most 8 characters
    std::string path;   // root/sub/name
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0600;  // mode of new files
};

// 0; -2 when the root is unset, the name is not a plain name or too long; -1 when the
// directory cannot be examined or may not be used for `write` (or reading) plus search
// (errno EACCES when it is no directory or not accessible).
int selectLogDirectory(const char* name, const char* ident, int kind, bool write,
                       LogDirectory* out);
// The host's node name cut to 8 characters.
std::string shortNodeName();
// "/YYMMDD" of a local date.
std::string dayName(const struct tm& local);
// The local date of `t` in the zone of `zoneKey`; false when no zone loads.
bool localDate(long t, const char* zoneKey, struct tm* out);
bool sameDate(const struct tm& a, const struct tm& b);

// The three files of one day, closed with the object.
struct DayFiles {
    int log = -1;
    int i1 = -1;
    int i2 = -1;
    DayFiles() = default;
    DayFiles(const DayFiles&) = delete;
    DayFiles& operator=(const DayFiles&) = delete;
    ~DayFiles() { close(); }
    bool isOpen() const { return log >= 0; }
    // The result of closing the log, 0 when none was open.
    int close();
};

// Creates `path` exclusively with its final mode (never wider at any moment), owner and
// group; the descriptor, or -1 with errno (EEXIST when it is already there).
int createExclusive(const std::string& path, mode_t mode, uid_t uid, gid_t gid);
// Creates the missing files of `stem` + extensions with `mode`, owner and group, in up to
// three tries with the repair steps; 0, -1 or -2.
int createDayFiles(const std::string& stem, const char* const ext[3], mode_t mode, uid_t uid,
                   gid_t gid);
// Opens the three existing files for reading and writing (or reading only); 0, -1 when the
// log or an index cannot be opened, -4 when an index is missing (errno set).
int openDayFiles(const std::string& stem, const char* const ext[3], DayFiles* files,
                 bool write = true);

// Whole-file write lock on a descriptor (waiting); 0 or errno.
int lockWhole(int fd);
void unlockWhole(int fd);

// Appends one record to locked day files: makes its key (after the last entry's key, never
// going back in time, waiting for the next second when 256 records share one), writes it
// into record[1..10], checks the size limit (27 = EFBIG), appends the record, its entry and
// on every 100th entry the sparse entry. On any failure each file is cut back to its length
// before the append and the errno value is answered. entry (when not null) gets the 20
// bytes of the new entry; offset (when not null) the record's offset.
int appendRecord(const DayFiles& files, std::string& record, char* entry, long* offset);

// The process's file size limit in bytes.
long fileSizeLimit();

// Writes all of `size` bytes at `offset` (or appends when offset < 0); false on failure.
bool writeAt(int fd, const void* data, size_t size, off_t offset);
// Reads exactly `size` bytes at `offset`; false on failure or a short read.
bool readAt(int fd, void* data, size_t size, off_t offset);

}  // namespace legacy
