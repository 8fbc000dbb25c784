// The talker description file: records read into sorted lists of talkers and displays with
// hash tables for look-up by name.
#include "legacy/talkers.h"

#include "internal.h"
#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char* const tlkTypes[6] = {"None", "Shared", "Pooled", "Exclusive", "Display", "Error"};

namespace {

const cvcmsg_t tlkMessages[] = {{1, "Duplicate talker name %s"},
                                {2, "Duplicate system name %s for talker %s"},
                                {3, "No system names given for talker %s"},
                                {4, "Unable to allocate storage for %s"},
                                {5, "System name is too long %s"},
                                {6, "Argv make returned -2"},
                                {7, "Unable to create system name list for %s"},
                                {0, nullptr}};

constexpr int kRecordSize = 4096;
constexpr size_t kSystemNameLimit = 512;

FILE* talkerFile = nullptr;
int cur_read_type = TK_SHARED;

struct Tables {
    LST2* talkers = nullptr;  // kinds 1-3, by name
    LST2* displays = nullptr;  // kind 4, by name
    OHASH* talkerTable = nullptr;
    OHASH* displayTable = nullptr;
    bool loaded = false;
} tables;

std::vector<std::string> tokens(const char* record) {
    std::vector<std::string> out;
    std::string text(record);
    size_t p = 0;
    while ((p = text.find_first_not_of(" \t\n", p)) != std::string::npos) {
        size_t e = text.find_first_of(" \t\n", p);
        out.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        p = e;
    }
    return out;
}

char* dup(const std::string& s) { return strdup(s.c_str()); }

// Names are malloc'ed blocks, as the entries free_fn releases.
void freeNames(LST2* list) { free_fn(list); }

LST2* nameList(const std::vector<std::string>& names) {
    LST2* list = lst2_create();
    if (!list) return nullptr;
    for (const std::string& n : names) {
        lst2_last(list);
        char* copy = dup(n);
        if (!copy || lst2_add(list, copy, 1) != 0) {
            std::free(copy);
            freeNames(list);
            return nullptr;
        }
    }
    return list;
}

// Parses one talker record of the current section; null (after its message) when it fails.
tlkinfo* parse(const char* record) {
    std::vector<std::string> t = tokens(record);
    if (t.empty()) return nullptr;
    auto* info = static_cast<tlkinfo*>(std::calloc(1, sizeof(tlkinfo)));
    if (!info) {
        cvcprintf("tlkm", 4, tlkMessages, "tlkinfo structure");
        return nullptr;
    }
    info->type = cur_read_type;
    info->name = dup(t[0]);
    size_t next = 1;
    if (cur_read_type != TK_DISPLAY) {
        for (; next < 4 && next < t.size(); ++next) {
            const std::string& s = t[next];
            if (s == "half") info->flags |= TK_HALF_DUPLEX;
            else if (s == "full") info->flags &= ~TK_HALF_DUPLEX;
            else if (s == "null") info->flags |= TK_NULL_TERMINAL;
            else if (s != "-") {
                std::free(info->term);
                info->term = dup(s);
            }
        }
    }
    std::vector<std::string> systems;
    std::string command;
    for (; next < t.size(); ++next) {
        if (cur_read_type == TK_EXCLUSIVE && t[next][0] == '/') {
            for (size_t k = next; k < t.size(); ++k) command += (k > next ? " " : "") + t[k];
            break;
        }
        if (cur_read_type == TK_SHARED) continue;
        if (t[next].size() > kSystemNameLimit) {
            cvcprintf("tlkm", 5, tlkMessages, t[next].c_str());
            free_tlkinfo(info);
            return nullptr;
        }
        systems.push_back(t[next]);
    }
    if (cur_read_type != TK_SHARED && systems.empty()) {
        cvcprintf("tlkm", 3, tlkMessages, info->name);
        free_tlkinfo(info);
        return nullptr;
    }
    info->systems = nameList(systems);
    if (!info->systems) {
        cvcprintf("tlkm", 7, tlkMessages, info->name);
        free_tlkinfo(info);
        return nullptr;
    }
    if (!command.empty()) {
        // The longest system name (the first of equal length) is the last argument.
        std::string longest;
        for (const std::string& s : systems)
            if (s.size() > longest.size()) longest = s;
        info->argv = argv_make(command.c_str(), longest.c_str(), nullptr);
        if (!info->argv) {
            cvcprintf("tlkm", 6, tlkMessages);
            free_tlkinfo(info);
            return nullptr;
        }
        info->argc = argv_num();
    }
    return info;
}

bool byName(const tlkinfo* a, const tlkinfo* b) { return std::strcmp(a->name, b->name) < 0; }

LST2* sortedList(std::vector<tlkinfo*>& items) {
    std::stable_sort(items.begin(), items.end(), byName);
    LST2* list = lst2_create();
    for (tlkinfo* i : items) {
        lst2_last(list);
        lst2_add(list, i, 1);
    }
    return list;
}

OHASH* hashOf(LST2* list, int n) {
    OHASH* table = ohash_create(2 * n + 1, 512);
    for (void* p = lst2_first(list); p && table; p = lst2_next(list))
        ohash_insert(table, static_cast<tlkinfo*>(p)->name, p);
    return table;
}

void freeTable(OHASH* table) {
    while (table && ohash_destroy(table)) {
    }
}

void freeInfoList(LST2* list) {
    if (!list) return;
    for (void* p = lst2_first(list); p; p = lst2_first(list)) {
        free_tlkinfo(static_cast<tlkinfo*>(p));
        lst2_del(list);
    }
    lst2_rm(list);
}

bool hasSystem(const tlkinfo* t, const char* system) {
    if (t->type == TK_SHARED) return std::strcmp(t->name, system) == 0;
    for (void* p = lst2_first(t->systems); p; p = lst2_next(t->systems))
        if (std::strcmp(static_cast<char*>(p), system) == 0) return true;
    return false;
}

int ensureLoaded() { return tables.loaded ? 0 : tk_info_init(); }

const char* firstSystem(const tlkinfo* t) {
    if (t->type == TK_SHARED) return t->name;
    return static_cast<const char*>(lst2_first(t->systems));
}

}  // namespace

int tk_open() {
    tk_close();
    std::string root = legacy::root();
    if (root.empty()) return -1;
    talkerFile = std::fopen((root + "/Talker").c_str(), "re");
    cur_read_type = TK_SHARED;
    return talkerFile ? 0 : -1;
}

void tk_close() {
    if (talkerFile) std::fclose(talkerFile);
    talkerFile = nullptr;
}

int tk_read(char* buffer, int size) {
    if (!talkerFile || !buffer || size < 2) return -1;
    if (!get_record(buffer, size, talkerFile)) return -1;
    size_t lead = std::strspn(buffer, " \t");
    std::memmove(buffer, buffer + lead, std::strlen(buffer + lead) + 1);
    return 0;
}

tlkinfo* tk_read_next_record() {
    static const struct {
        const char* prefix;
        int kind;
    } sections[] = {{"Shared:", TK_SHARED}, {"Pooled:", TK_POOLED},
                    {"Exclusive:", TK_EXCLUSIVE}, {"Display:", TK_DISPLAY}};
    char record[kRecordSize];
    while (tk_read(record, sizeof record) == 0) {
        bool section = false;
        for (const auto& s : sections)
            if (std::strncmp(record, s.prefix, std::strlen(s.prefix)) == 0) {
                cur_read_type = s.kind;
                section = true;
            }
        if (section) continue;
        if (tlkinfo* info = parse(record)) return info;
    }
    tk_close();
    return nullptr;
}

int tk_info_init() {
    tk_reset_info();
    if (tk_open() != 0) return -2;
    int terminal = get_default_cvcprintf_stderr();
    set_default_cvcprintf_stderr(0);  // while loading, messages go to the status log only
    std::vector<tlkinfo*> talkers, displays;
    std::vector<std::string> systemList;
    auto known = [](const std::vector<tlkinfo*>& v, const char* name) {
        return std::any_of(v.begin(), v.end(),
                           [name](const tlkinfo* t) { return std::strcmp(t->name, name) == 0; });
    };
    while (tlkinfo* info = tk_read_next_record()) {
        auto& into = info->type == TK_DISPLAY ? displays : talkers;
        if (known(into, info->name)) {
            cvcprintf("tlkm", 1, tlkMessages, info->name);
            free_tlkinfo(info);
            continue;
        }
        if (info->type == TK_POOLED || info->type == TK_EXCLUSIVE) {
            for (void* p = lst2_first(info->systems); p; p = lst2_next(info->systems)) {
                std::string s = static_cast<char*>(p);
                if (std::find(systemList.begin(), systemList.end(), s) != systemList.end())
                    cvcprintf("tlkm", 2, tlkMessages, s.c_str(), info->name);
                else
                    systemList.push_back(s);
            }
        }
        into.push_back(info);
    }
    // A Shared talker whose system another talker serves is dropped.
    std::erase_if(talkers, [&](tlkinfo* t) {
        if (t->type != TK_SHARED ||
            std::find(systemList.begin(), systemList.end(), t->name) == systemList.end())
            return false;
        const char* other = "";
        for (tlkinfo* o : talkers)
            if (o != t && hasSystem(o, t->name)) other = o->name;
        cvcprintf("tlkm", 2, tlkMessages, t->name, other);
        free_tlkinfo(t);
        return true;
    });
    set_default_cvcprintf_stderr(terminal);
    int nt = static_cast<int>(talkers.size()), nd = static_cast<int>(displays.size());
    tables.talkers = sortedList(talkers);
    tables.displays = sortedList(displays);
    tables.talkerTable = hashOf(tables.talkers, nt);
    tables.displayTable = hashOf(tables.displays, nd);
    if (!tables.talkers || !tables.displays || !tables.talkerTable || !tables.displayTable) {
        tk_reset_info();
        return -6;
    }
    tables.loaded = true;
    return 0;
}

void tk_reset_info() {
    freeTable(tables.talkerTable);
    freeTable(tables.displayTable);
    freeInfoList(tables.talkers);
    freeInfoList(tables.displays);
    tables = Tables{};
}

int tk_get_talker_info(const char* name, tlkinfo** out) {
    if (int r = ensureLoaded()) return r;
    auto* t = name ? static_cast<tlkinfo*>(ohash_member(tables.talkerTable, name)) : nullptr;
    if (!t) return -3;
    if (out) *out = t;
    return 0;
}

int tk_get_display(const char* name, tlkinfo** out) {
    if (int r = ensureLoaded()) return r;
    auto* t = name ? static_cast<tlkinfo*>(ohash_member(tables.displayTable, name)) : nullptr;
    if (!t) return -3;
    if (out) *out = t;
    return 0;
}

int tk_get_display_info(const char* name, const char** out) {
    tlkinfo* t = nullptr;
    if (int r = tk_get_display(name, &t)) return r;
    if (out) *out = firstSystem(t);
    return 0;
}

int tk_get_talker_list(int (*filter)(const tlkinfo*), LST2** out) {
    if (int r = ensureLoaded()) return r;
    std::vector<std::string> names;
    for (void* p = lst2_first(tables.talkers); p; p = lst2_next(tables.talkers)) {
        auto* t = static_cast<tlkinfo*>(p);
        if (!filter || filter(t)) names.push_back(t->name);
    }
    LST2* list = nameList(names);
    if (!list) return -6;
    if (out) *out = list;
    else freeNames(list);
    return 0;
}

int tk_get_display_list(LST2** out) {
    if (int r = ensureLoaded()) return r;
    std::vector<std::string> names;
    for (void* p = lst2_first(tables.displays); p; p = lst2_next(tables.displays))
        names.push_back(static_cast<tlkinfo*>(p)->name);
    LST2* list = nameList(names);
    if (!list) return -6;
    if (out) *out = list;
    else freeNames(list);
    return 0;
}

void tk_rm_talker_list(LST2* list) { freeNames(list); }

int tk_find_talker_type(const char* name) {
    if (!name) return 0;
    if (tk_open() != 0) return TK_ERROR;
    int kind = 0;
    while (tlkinfo* t = tk_read_next_record()) {
        if (!kind && t->type != TK_DISPLAY && hasSystem(t, name)) kind = t->type;
        free_tlkinfo(t);
    }
    return kind;
}

int tk_validateDirAccess(const char* path, const char* mode) {
    if (!path) return 0;
    int want = R_OK | X_OK;
    if (mode && (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "W") == 0)) want |= W_OK;
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, want) == 0;
}

int tk_loggConnect(const char* system) {
    const char* tty = st_tty(system);
    return tty && ::access(tty, W_OK) == 0 ? 1 : 0;
}

int tk_system_access(const tlkinfo* talker) {
    if (!talker) return 0;
    const char* system = firstSystem(talker);
    if (!system || !legacy::safeName(system)) return 0;
    uid_t uid = getuid();
    if (uid != 0) {
        struct stat st;
        std::string dir = legacy::root() + "/systems/" + system;
        if (::stat(dir.c_str(), &st) != 0) return 0;
        bool owned = st.st_uid == uid || st.st_gid == getgid();
        gid_t groups[16];
        int n = ::getgroups(16, groups);
        for (int i = 0; !owned && i < n; ++i) owned = groups[i] == st.st_gid;
        if (!owned) return 0;
    }
    if (talker->type == TK_SHARED) return tk_loggConnect(talker->name);
    if (talker->type == TK_POOLED) {
        for (void* p = lst2_first(talker->systems); p; p = lst2_next(talker->systems))
            if (tk_loggConnect(static_cast<char*>(p))) return 1;
        return 0;
    }
    return 1;
}

void free_tlkinfo(tlkinfo* record) {
    if (!record) return;
    std::free(record->name);
    std::free(record->term);
    freeNames(record->systems);
    std::free(record->argv);
    std::free(record);
}
