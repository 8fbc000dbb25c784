// Support routines of the legacy library: environment, text and record readers, the numbered
// status log, directory walk, creation locks, group tests and argument vectors.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

// One entry of a message table; a table ends with a null format.
struct cvcmsg_t {
    int number;
    const char* format;
};

// getenv; an unset "CVC..." name is retried as "QMV..." and the reverse.
const char* cvc_getenv(const char* name);
// The value of at most n leading hexadecimal digits.
long htoln(const char* text, int n);
// The next logical record of at most size - 1 characters ('#' comments, blank lines skipped,
// backslash-newline joins); null at end of file. A longer line is cut and its rest skipped.
char* get_record(char* buffer, int size, FILE* file);
// The n-th blank-separated token (from 1), in a static buffer; null when absent or too long.
char* midstr(const char* text, int n);
// Up to count characters after the first skip, stopping at a blank or newline; static buffer.
char* mid(const char* text, int skip, int count);
// The part after the last '/'; null for an empty path or one ending in '/'.
const char* pathtail(const char* path);

// Writes message `number` of `table` to the terminal or appends it to "statlog". Answers the
// bytes written, -1 on failure, -2 when no destination is known.
int cvcprintf(const char* identity, int number, const cvcmsg_t* table, ...);
// The same, first making `directory` the status log's place ("": the root again).
int cvcprintf(std::nullptr_t, const char* directory, const char* identity, int number,
              const cvcmsg_t* table, ...);
int vcvcprintf(const char* identity, int number, const cvcmsg_t* table, va_list args);
void set_default_cvcprintf_stderr(int flag);
int get_default_cvcprintf_stderr();

// kind: 0 file, 1 directory, 2 unreadable directory, 3 cannot be examined.
typedef int (*ftw_nv_visit)(const char* path, const struct stat* status, int kind);
// Visits every entry of `directory` (one level); 0, -1 when it cannot be opened, or the
// first non-zero answer of `visit`.
int ftw_nv(const char* directory, ftw_nv_visit visit, int depth);
// A creation lock: a stream on a file created exclusively with mode 0444, or null.
FILE* pd_flock(const char* path, const char* mode);
// 1 when `group` is the effective group or one of the process's supplementary groups.
int dogroupsmatch(gid_t group);

// Splits every text (up to a null argument) into words; quoted words keep their blanks.
// The vector and its words are one allocation: free() it. Null on failure.
char** argv_make(const char* text, ...);
int argv_num();
int argv_error();
int argv_delim(const char* quotes);
