// Regular-expression rewrite patterns (basic expressions with groups and replacement
// templates), ".re" pattern files, and selections of names over the legacy tree.
#pragma once

#include <sys/types.h>

struct LST2;
struct re_prog;

enum { RE_MAXGROUPS = 99 };

// Compiles a basic expression ("\r", "\n" stand for CR and LF); groups and anchored receive
// the number of groups and whether it begins with '^'. Null on failure (see re_errcd).
re_prog* re_comp(const char* expression, int* groups, int* anchored);
void re_free(re_prog* compiled);
int re_errcd();
const char* re_errmsg();
// 1 when the text matches; starts[n-1] and lengths[n-1] receive group n (null/0 unused).
int re_exp(const char* text, const re_prog* compiled, int groups, int anchored,
           const char** starts, int* lengths);

int re_addpat(const char* expression, const char* replacement);
int re_faddpat(const char* file);
int re_rempat(int id);
int re_exptbl(const char* text, const char** starts, int* lengths);
const char* re_search(const char* text, int id);
// A new string (free()) from the template with group references and conversions; null on
// a bad reference or conversion.
char* str_prepl(const char* replacement, const char* const* starts, const int* lengths,
                int groups);
// The pattern of a ".re" file (free()), null when it cannot be opened or holds none;
// replacement receives the replacement (free()) or null.
char* pf_procp(const char* file, char** replacement);

// One selected name.
struct fn_entry {
    char name[512];
    char path[1024];
};
typedef int (*fn_filter)(const char* path);

// Entries (fn_entry) of the directories of a colon-separated list; free with free_fn.
LST2* select_fn(const char* directories, const char* pattern, const char* replacement,
                int order, int* count, fn_filter filter);
LST2* flag_select_fn(const char* directories, const char* pattern, const char* replacement,
                     int order, int* count, int flags);
void free_fn(LST2* list);

enum {
    FN_DIR = 1, FN_FILE = 2, FN_NOTEMPTY = 4, FN_READ = 8, FN_WRITE = 16, FN_SEARCH = 32
};
int chk_access_fn(const char* path, int flags, int* empty, fn_filter filter);
int get_access_fn(const char* path, mode_t* mode);
void init_access_fn();

LST2* get_system_lst(int* count);
LST2* get_alrdsp_lst(int* count);
LST2* get_panel_lst(int* count);
LST2* get_view_lst(int* count);

// One display of a panel file.
struct alrdsp_rec {
    char name[512];
    int access;   // 1 writable, 0 readable only, 255 not usable
    int error;    // errno of the access test
    int values[4];
};
// Display records (alrdsp_rec, free with free_fn); flag1/flag2 get the "box"/"blink" options.
LST2* get_panel_alrdsp_lst(const char* panel, int* count, int* flag1, int* flag2);
int chk_system_access(const char* name, int* empty);
int chk_alrdsp_access(const char* name, int* empty);
int panel_access(const char* name);
