// Talkers: the talker description file "Talker" under the legacy root (sections Shared,
// Pooled, Exclusive, Display), and the per-system status file "systmp" telling which
// process holds a system's talker, changed under a record lock.
#pragma once

struct LST2;

// Talker kinds (tlkTypes).
enum { TK_NONE = 0, TK_SHARED = 1, TK_POOLED = 2, TK_EXCLUSIVE = 3, TK_DISPLAY = 4, TK_ERROR = 5 };
extern const char* const tlkTypes[6];

// Line-setting flags.
enum { TK_HALF_DUPLEX = 1, TK_NULL_TERMINAL = 2 };

struct tlkinfo {
    char* name;
    int flags;
    char* term;     // terminal type, null when none
    int type;       // TK_*
    LST2* systems;  // system names (char*)
    char** argv;    // exclusive talkers: the command (one allocation, see argv_make)
    int argc;
};

int tk_open();
void tk_close();
int tk_read(char* buffer, int size);
tlkinfo* tk_read_next_record();
int tk_info_init();
void tk_reset_info();
int tk_get_talker_info(const char* name, tlkinfo** out);
int tk_get_display(const char* name, tlkinfo** out);
int tk_get_display_info(const char* name, const char** out);
int tk_get_talker_list(int (*filter)(const tlkinfo*), LST2** out);
int tk_get_display_list(LST2** out);
void tk_rm_talker_list(LST2* list);
int tk_find_talker_type(const char* name);
int tk_system_access(const tlkinfo* talker);
int tk_loggConnect(const char* system);
int tk_validateDirAccess(const char* path, const char* mode);
void free_tlkinfo(tlkinfo* record);

// The six fields of a status file.
struct st_info {
    int attach_pid;     // process that attached the tty
    int hold_pid;       // process that holds the talker, 0 when free
    char tty[513];      // "null" when none
    char node[15];      // node of the attaching process
    char hold_node[15]; // "nonode" when free
    char ident[41];     // "noident" when free
};

int st_add(const char* tty, const char* system, int wait);
int st_del(const char* system, int wait);
int st_lock(const char* system, const char* identity, int wait);
// As st_lock, with the audit of "talker" and "xtalker" done by the program the setting
// CVC_TALKAUDIT names (an absolute path; default "/usr/lib/cvc/talkAudit"), waited for
// CVC_TALKAUDIT_WAIT seconds (default 15). -5 when the audit fails.
int st_lock_r(const char* system, const char* identity, int wait, int uid);
int st_unlock(const char* system);
int st_status(const char* system, st_info* out);
const char* st_tty(const char* system);
int st_protocol(const char* system);
