// Day log files: per source and local day a ".log" of records with a 20-byte entry index
// (".i1") and a sparse index of every 100th key (".i2"). The writer (lf_*) appends under a
// whole-file lock; the reader (lr_*) numbers a source's records over a time range across
// days and follows growing logs.
#pragma once

#include <cstdint>

// The header of one record as the reader returns it (also the remote reader's wire form).
struct loghdr {
    int32_t time;    // seconds since 1970 UTC, from the key
    int32_t time2;   // not filled by the local reader
    int32_t pid;     // writer's process id
    char key[11];    // the 10-character key
    char ident[9];   // writer identity
    char node[9];    // writer's node name
    char extra1[9];  // not filled by the local reader
    char extra2[9];
    char extra3[9];
};
static_assert(sizeof(loghdr) == 68, "loghdr is 68 bytes");

// Writer. kind 2: alarm display logs, any other: system logs. 0; -2 root unset or bad
// name; -1 directory unusable (errno EACCES).
int lf_select(const char* name, const char* ident, int kind);
const char* lf_dir();
int lf_newmsg();
// 0; -2 nothing selected; -1 with errno EINVAL for the byte 0xBE (buffer unchanged).
int lf_putc(int ch);
int lf_puts(const char* text);
int lf_msg(const char* text);
// Appends the buffered record to today's log: 0, -2, -1 (day files), or the errno value
// of a failing lock, write or size check (27, EFBIG). entry (when not null) receives the
// 20-byte index entry of the new record.
int lf_flush(char* entry);
int lf_close();

// Reader.
int lr_init(const char* name, int kind, long start, long end);
char* lr_read(loghdr* header);
long lr_numlrec();
long lr_curlrec();
long lr_cur_offset();
long lr_rseek(long n, int how);
long lr_tseek(long t);
long lr_sseek(const char* key);
int lr_sysalrm();
const char* lr_sysname();
