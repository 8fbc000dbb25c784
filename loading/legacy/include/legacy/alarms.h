// The alarm store: a display's alarms kept in its alarm-display day logs (".Log", ".I1",
// ".I2") and the chain heads of "Links", one doubly linked chain of active alarms (newest
// first) and acknowledged alarms (by priority). Changes are serialised across processes by
// a whole-file lock on "Links".
#pragma once

// A stored alarm: display handle, day (the posting time) and offset of its header.
struct alr_ref {
    int disp;
    long day;
    long offset;
    char state;  // 'A' active, 'K' acknowledged, 'D' deleted
};

// An alarm's header as stored.
struct alr_hdr {
    char state;
    int annotate;  // 1 when annotations may be added
    int priority;
    long day;
    long text2, annblock, text3, length;  // offsets from the header, length beyond it
    char ackuser[9];
    char deluser[9];
    long acktime, deltime, posttime;
    long prevday, prevoff, nextday, nextoff;
};

// An annotation reached by alr_firstann and moved by alr_nextann / alr_prevann.
struct alr_anncur {
    int disp;
    long day, offset;  // this annotation
    long time, length;
    char user[9];
    long prevday, prevoff, nextday, nextoff;
};

// A place in a display's logs: a day (any instant of it) and a byte offset in its log.
struct alr_pos {
    long day;
    long offset;
};

// One alarm-store record met by alr_seq: type 'M' alarm, 'E' event, 'N' annotation; state
// ('A', 'K', 'D') of an alarm, the event letter of an event; day and offset of the record's
// body; for events and annotations the alarm they concern.
struct alr_seqrec {
    char type;
    char state;
    int priority;
    long day;
    long offset;
    long refday;
    long refoffset;
};

struct alr_display;

// Set by every operation that reports through it: the failing step plus its reason.
// Steps: ack 1 unreadable, 2 bad handle, 3 read-only, 4 lock, 5 not active, 6 "Links" read,
// 7 unlink, 8 chain loop, 9 neighbour unreadable, 10-12 header rewrites, 13 "Links" write,
// 14 event; delete 30 bad handle, 31 read-only, 32 lock, 33 unreadable, 34 deleted, 35 not
// acknowledged, 36 "Links" read, 37 unlink, 38 header, 39 "Links" write, 40 event; end 50
// bad handle, 51 no log today, 52 log not examined; open 61 folder, 62 user, 63 "Links"
// made, 64 "Links" opened; post 70 priority, 71 lock or "Links", 72 append, 73 "Links"
// write, 74 read-only, 75 marker in a text; change test 85 zone, 86 log not examined;
// first 88 bad handle, 89 "Links"; lock 90, 91. Reasons add 1000 and up (day files,
// descriptors, "Links", locking, reads, event appends).
extern int alr_errno;

int alr_open(const char* name);
int cvc_alr_open(const char* name);
int alr_close(int handle);
void alr_close_all();
int alr_lock(int handle);
int alr_unlock(int handle);

// The texts may not hold the byte 0xBE (errno EINVAL).
alr_ref* alr_post(int handle, const char* text1, const char* text2, const char* text3,
                  int priority);
int alr_ack(const alr_ref* alarm);
int alr_del(const alr_ref* alarm);
int alr_ann(const alr_ref* alarm, const char* text);
int alr_checkann(const alr_ref* alarm);
// The annotation text (free() it) or null.
char* alr_firstann(const alr_ref* alarm, alr_anncur* cursor);
char* alr_nextann(alr_anncur* cursor);
char* alr_prevann(alr_anncur* cursor);

// Copies the texts (each cut to its buffer size minus one; a size below 1 receives
// nothing); mode "+" adds the annotations as far as they fit.
int alr_read(int handle, const alr_ref* alarm, alr_hdr* header, char* text1, int size1,
             char* text2, int size2, char* text3, int size3, const char* mode,
             char* annotations, int size4);
long alr_msglen(const alr_ref* alarm, alr_hdr* header, int which);

alr_ref* alr_top(int handle);
alr_ref* alr_first(int handle);
alr_ref* alr_pred(const alr_ref* alarm);
alr_ref* alr_succ(const alr_ref* alarm);
int alr_count(int handle);
// The record after `position` in log order, moving to later days up to today; `position`
// then names the record after it. Null when none follows.
alr_seqrec* alr_seq(alr_pos* position, int handle);
// The current end of today's log.
alr_pos* alr_end(int handle);
// 1 when the display changed since it was last used, 0 when not, -2 bad handle, -1 when
// its log cannot be examined.
int alr_anychg(int handle);
const alr_display* a_getdisp(int handle);
const char* alr_dispname(int handle);
const char* alr_dispfullname(int handle);
