// Selections of names and access tests over the legacy tree: systems, alarm displays,
// panels and their panel files, views.
#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/support.h"

#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool accessLoaded = false;
std::vector<gid_t> realGroups;  // the real user's groups, used only by the access tests

using Filter = std::function<bool(const char*)>;

// access() on behalf of the real user; with the real user's groups computed (superuser),
// the permission bits are tested directly so the process's credentials stay as they are.
bool mayAccess(const char* path, const struct stat& st, int how) {
    const std::vector<gid_t>* groups = legacy::accessGroups();
    if (!groups) return ::access(path, how) == 0;
    uid_t uid = getuid();
    if (uid == 0) return ::access(path, how) == 0;
    mode_t shift;
    if (st.st_uid == uid) shift = 6;
    else if (st.st_gid == getgid() ||
             std::find(groups->begin(), groups->end(), st.st_gid) != groups->end())
        shift = 3;
    else shift = 0;
    mode_t bits = (st.st_mode >> shift) & 7;
    if ((how & R_OK) && !(bits & 4)) return false;
    if ((how & W_OK) && !(bits & 2)) return false;
    if ((how & X_OK) && !(bits & 1)) return false;
    return true;
}

bool isEmpty(const std::string& path, const struct stat& st, const Filter& filter) {
    if (!S_ISDIR(st.st_mode)) return st.st_size == 0;
    DIR* d = ::opendir(path.c_str());
    if (!d) return true;
    bool empty = true;
    while (struct dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::string child = path + "/" + e->d_name;
        if (!filter || filter(child.c_str())) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

int checkAccess(const char* path, int flags, int* empty, const Filter& filter) {
    if (empty) *empty = 0;
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return 0;
    if ((flags & FN_DIR) && !S_ISDIR(st.st_mode)) return 0;
    if ((flags & FN_FILE) && !S_ISREG(st.st_mode)) return 0;
    if ((flags & FN_READ) && !mayAccess(path, st, R_OK)) return 0;
    if ((flags & FN_WRITE) && !mayAccess(path, st, W_OK)) return 0;
    if ((flags & FN_SEARCH) && !mayAccess(path, st, X_OK)) return 0;
    bool e = isEmpty(path, st, filter);
    if (empty) *empty = e ? 1 : 0;
    if ((flags & FN_NOTEMPTY) && e) return 0;
    return 1;
}

LST2* select(const char* directories, const char* pattern, const char* replacement, int order,
             int* count, const Filter& filter) {
    int dummy;
    if (!count) count = &dummy;
    *count = 0;
    re_prog* prog = nullptr;
    int groups = 0, anchored = 0;
    if (pattern && !(prog = re_comp(pattern, &groups, &anchored))) {
        *count = -2;
        return nullptr;
    }
    std::unique_ptr<re_prog, void (*)(re_prog*)> progOwner(prog, re_free);
    std::vector<fn_entry*> found;
    auto cleanup = [&found] {
        for (auto* e : found) std::free(e);
    };
    std::string dirs = directories ? directories : "";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t colon = dirs.find(':', pos);
        std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        pos = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
        struct stat st;
        if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            cleanup();
            *count = -2;
            return nullptr;
        }
        while (struct dirent* de = ::readdir(d)) {
            if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
            std::string path = dir + "/" + de->d_name;
            if (path.size() >= sizeof(fn_entry::path)) continue;
            if (filter && !filter(path.c_str())) continue;
            std::string name = de->d_name;
            if (prog) {
                const char* starts[RE_MAXGROUPS];
                int lengths[RE_MAXGROUPS];
                if (!re_exp(de->d_name, prog, groups, anchored, starts, lengths)) continue;
                if (replacement) {
                    char* r = str_prepl(replacement, starts, lengths, groups);
                    if (!r) continue;
                    name = r;
                    std::free(r);
                }
            }
            if (name.size() >= sizeof(fn_entry::name)) continue;
            auto* e = static_cast<fn_entry*>(std::calloc(1, sizeof(fn_entry)));
            if (!e) {
                ::closedir(d);
                cleanup();
                *count = -1;
                return nullptr;
            }
            std::memcpy(e->name, name.c_str(), name.size() + 1);
            std::memcpy(e->path, path.c_str(), path.size() + 1);
            found.push_back(e);
        }
        ::closedir(d);
    }
    if (order != 0)
        std::stable_sort(found.begin(), found.end(), [order](const fn_entry* a, const fn_entry* b) {
            int c = std::strcmp(a->name, b->name);
            return order > 0 ? c < 0 : c > 0;
        });
    LST2* list = lst2_create();
    if (!list) {
        cleanup();
        *count = -1;
        return nullptr;
    }
    for (size_t i = 0; i < found.size(); ++i) {
        if (lst2_add(list, found[i], 1) != 0) {
            for (size_t j = i; j < found.size(); ++j) std::free(found[j]);
            free_fn(list);
            *count = -1;
            return nullptr;
        }
    }
    *count = static_cast<int>(found.size());
    return list;
}

std::string under(const char* folder) {
    std::string r = legacy::root();
    return r.empty() ? "" : r + "/" + folder;
}

LST2* dirList(const char* folder, int* count) {
    std::string dir = under(folder);
    if (dir.empty()) {
        if (count) *count = 0;
        return lst2_create();
    }
    return flag_select_fn(dir.c_str(), nullptr, nullptr, 1, count, FN_DIR | FN_READ | FN_SEARCH);
}

int treeAccess(const char* folder, const char* name, const char* ext, int* empty) {
    if (empty) *empty = 0;
    if (!legacy::safeName(name)) return 0;
    std::string dir = under(folder);
    if (dir.empty()) return 0;
    dir += "/";
    dir += name;
    if (!checkAccess(dir.c_str(), FN_DIR | FN_READ | FN_SEARCH, nullptr, nullptr)) return 0;
    if (empty) {
        char expression[64];
        std::snprintf(expression, sizeof expression, "^[0-9]\\{6\\}\\%s$", ext);
        int n = 0;
        LST2* logs = select_fn(dir.c_str(), expression, nullptr, 0, &n, nullptr);
        free_fn(logs);
        *empty = n == 0 ? 1 : 0;
    }
    return 1;
}

}  // namespace

namespace legacy {
const std::vector<gid_t>* accessGroups() { return accessLoaded ? &realGroups : nullptr; }
}  // namespace legacy

void init_access_fn() {
    if (accessLoaded || geteuid() != 0) return;
    uid_t uid = getuid();
    if (uid == 0) return;
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return;
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (getgrouplist(pw.pw_name, getgid(), groups.data(), &n) < 0) {
        groups.resize(static_cast<size_t>(n));
        if (getgrouplist(pw.pw_name, getgid(), groups.data(), &n) < 0) return;
    }
    groups.resize(static_cast<size_t>(n));
    realGroups = std::move(groups);
    accessLoaded = true;
}

LST2* select_fn(const char* directories, const char* pattern, const char* replacement,
                int order, int* count, fn_filter filter) {
    Filter f;
    if (filter) f = [filter](const char* p) { return filter(p) != 0; };
    return select(directories, pattern, replacement, order, count, f);
}

LST2* flag_select_fn(const char* directories, const char* pattern, const char* replacement,
                     int order, int* count, int flags) {
    return select(directories, pattern, replacement, order, count,
                  [flags](const char* p) { return checkAccess(p, flags, nullptr, nullptr) == 1; });
}

void free_fn(LST2* list) {
    if (!list) return;
    for (void* p = lst2_first(list); p; p = lst2_first(list)) {
        std::free(p);
        lst2_del(list);
    }
    lst2_rm(list);
}

int chk_access_fn(const char* path, int flags, int* empty, fn_filter filter) {
    Filter f;
    if (filter) f = [filter](const char* p) { return filter(p) != 0; };
    return checkAccess(path, flags, empty, f);
}

int get_access_fn(const char* path, mode_t* mode) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return -1;
    if (mode) *mode = st.st_mode;
    int bits = S_ISDIR(st.st_mode) ? FN_DIR : FN_FILE;
    if (!isEmpty(path, st, nullptr)) bits |= FN_NOTEMPTY;
    if (mayAccess(path, st, R_OK)) bits |= FN_READ;
    if (mayAccess(path, st, W_OK)) bits |= FN_WRITE;
    if (mayAccess(path, st, X_OK)) bits |= FN_SEARCH;
    return bits;
}

LST2* get_system_lst(int* count) { return dirList("systems", count); }
LST2* get_alrdsp_lst(int* count) { return dirList("alarms/displays", count); }

LST2* get_panel_lst(int* count) {
    std::string dir = under("alarms/panels");
    return select_fn(dir.c_str(), "^\\(..*\\)\\.pan$", "\\1", 1, count, nullptr);
}

LST2* get_view_lst(int* count) {
    const char* patpath = std::getenv("PATPATH");
    std::string dirs = patpath ? patpath : under("patterns");
    return select_fn(dirs.c_str(), "^\\(..*\\)\\.vw$", "\\1", 1, count, nullptr);
}

LST2* get_panel_alrdsp_lst(const char* panel, int* count, int* flag1, int* flag2) {
    if (count) *count = 0;
    if (flag1) *flag1 = 0;
    if (flag2) *flag2 = 0;
    if (!legacy::safeName(panel)) return nullptr;
    std::string root = legacy::root();
    if (root.empty()) return nullptr;
    char path[2048];
    std::snprintf(path, sizeof path, "%s/%s/%s%s", root.c_str(), "alarms/panels", panel, ".pan");
    FILE* f = std::fopen(path, "re");
    if (!f) return nullptr;
    LST2* list = lst2_create();
    char record[1024];
    int n = 0;
    while (list && get_record(record, sizeof record, f)) {
        std::vector<std::string> tokens;
        for (int i = 1; char* t = midstr(record, i); ++i) tokens.emplace_back(t);
        if (tokens.empty()) continue;
        if (tokens[0] == "option") {
            for (size_t i = 1; i < tokens.size(); ++i) {
                if (tokens[i] == "box" && flag1) *flag1 = 1;
                if (tokens[i] == "blink" && flag2) *flag2 = 1;
            }
            continue;
        }
        if (tokens.size() < 5 || tokens[0].size() >= sizeof(alrdsp_rec::name)) continue;
        auto* rec = static_cast<alrdsp_rec*>(std::calloc(1, sizeof(alrdsp_rec)));
        if (!rec) break;
        std::memcpy(rec->name, tokens[0].c_str(), tokens[0].size() + 1);
        for (int i = 0; i < 4; ++i) rec->values[i] = std::atoi(tokens[static_cast<size_t>(i) + 1].c_str());
        rec->access = 255;
        rec->error = EINVAL;
        if (legacy::safeName(rec->name)) {
            std::string dir = root + "/alarms/displays/" + rec->name;
            errno = 0;
            if (checkAccess(dir.c_str(), FN_DIR | FN_READ | FN_SEARCH | FN_WRITE, nullptr, nullptr))
                rec->access = 1;
            else if (checkAccess(dir.c_str(), FN_DIR | FN_READ | FN_SEARCH, nullptr, nullptr))
                rec->access = 0;
            rec->error = errno;
        }
        if (lst2_add(list, rec, 1) != 0) {
            std::free(rec);
            break;
        }
        ++n;
    }
    std::fclose(f);
    if (count) *count = n;
    return list;
}

int chk_system_access(const char* name, int* empty) {
    return treeAccess("systems", name, ".log", empty);
}

int chk_alrdsp_access(const char* name, int* empty) {
    return treeAccess("alarms/displays", name, ".Log", empty);
}

int panel_access(const char* name) {
    if (!legacy::safeName(name)) return 0;
    std::string dir = under("alarms/panels");
    if (dir.empty()) return 0;
    std::string path = dir + "/" + name + ".pan";
    return checkAccess(path.c_str(), FN_READ, nullptr, nullptr);
}
