// The remote day log reader: the local reader's interface for a source wherever its logs
// lie. rlr_firstlast decides, through the name service, whether the source is local; the
// calls then go to lr_* or to a per-client child of the log-reader service on the source's
// node, and back to lr_* after any failed call.
#pragma once

#include "legacy/daylog.h"

// 0; -1 root unset; -2 no day log (first -1) or a name of 80 characters or more; -3 the
// source's folder unreadable; 8 the service cannot be reached; else the remote result.
int rlr_firstlast(const char* name, int kind, long* first, long* last);
// The local answer of rlr_firstlast (what a log-reader service answers for its node).
int rlr_local_firstlast(const char* name, int kind, long* first, long* last);
int rlr_init(const char* name, int kind, long start, long end);
char* rlr_read(loghdr* header);
long rlr_numlrec();
long rlr_curlrec();
long rlr_cur_offset();
long rlr_rseek(long n, int how);
long rlr_sseek(const char* key);
long rlr_tseek(long t);
long rlr_time(long* out);
