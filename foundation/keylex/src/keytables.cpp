#include "keylex/keytables.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "kit/sync.h"
#include "tracelog/output.h"

namespace {

// The paths of the two files, shared by every table of the process. Never destroyed, so
// tables made while the process exits still find them.
struct TablePaths {
    RWMutexLock lock;
    RWCString keychars;
    RWCString keywords;
};

TablePaths& paths() {
    static TablePaths* p = new TablePaths;
    return *p;
}

RWCString setPath(RWCString TablePaths::*which, const char* name, const char* dir) {
    RWCString path = name ? name : "";
    const char* directory = dir ? dir : std::getenv("TQS_PARSER_DIR");
    if (!dir && !directory)
        cvWriteLine(std::cerr, "Error: Environment Variable TQS_PARSER_DIR not set.");
    if (directory && *directory) path = RWCString(directory) + "/" + path;
    TablePaths& p = paths();
    RWMutexLock::LockGuard guard(p.lock);
    p.*which = path;
    return path;
}

RWCString getPath(RWCString TablePaths::*which) {
    TablePaths& p = paths();
    RWMutexLock::LockGuard guard(p.lock);
    return p.*which;
}

// The path a loading table reads: the one set, else `name` in TQS_PARSER_DIR.
RWCString loadPath(RWCString TablePaths::*which, const char* name) {
    const RWCString path = getPath(which);
    return path.isNull() ? setPath(which, name, nullptr) : path;
}

enum LineResult { Inserted, Skipped, Refused };

// Reads the file line by line; `take` handles one line, and a line it refuses is
// reported. `kind` names the file in the messages.
template <class Take>
int readTable(const char* file, const char* kind, Take take) {
    const std::string name = file ? file : "";
    std::ifstream in(name);
    if (!in) {
        cvWriteLine(std::cerr,
                    "Error: Unable to open " + std::string(kind) + "s file: " + name + ".");
        return 0;
    }
    int inserted = 0;
    std::string line;
    while (std::getline(in, line)) {
        const LineResult r = take(line);
        if (r == Inserted) ++inserted;
        if (r == Refused)
            cvWriteLine(std::cerr, "Error: Cannot read " + std::string(kind) + " from line, " +
                                       line + ", in " + kind + "  file " + name + ".");
    }
    return inserted;
}

// The factory's mark that no character is pending, and the character it turns into it.
bool refusedKeychar(char c) {
    return c == ' ' || c == '\n';
}

}  // namespace

Keychars::Keychars(int load) : RWHashTable(53) {
    if (load) create(loadPath(&TablePaths::keychars, "keychar.txt"));
}

Keychars::Keychars(const char* file) : RWHashTable(53) {
    create(file);
}

Keychars::~Keychars() {
    clearAndDestroy();
}

int Keychars::create(const char* file) {
    return readTable(file, "keychar", [this](const std::string& line) {
        char c = 0;
        int id = 0;
        if (std::sscanf(line.c_str(), "%c %d", &c, &id) < 1 || refusedKeychar(c)) return Refused;
        insert(new Keychar(c, id));
        return Inserted;
    });
}

Keychar* Keychars::find(char c) const {
    const Keychar probe(c, 0);
    return static_cast<Keychar*>(RWHashTable::find(&probe));
}

Keychar* Keychars::addKeychar(char c, int id) {
    if (refusedKeychar(c)) {
        cvWriteLine(std::cerr, "Error: Cannot read keychar " + std::to_string(int(c)) +
                                   ": a blank or newline cannot be a key character.");
        return nullptr;
    }
    auto* kc = new Keychar(c, id);
    insert(kc);
    return kc;
}

RWCString Keychars::filename(const char* name, const char* dir) {
    return setPath(&TablePaths::keychars, name, dir);
}

RWCString Keychars::filename() {
    return getPath(&TablePaths::keychars);
}

Keywords::Keywords(int load) : RWHashTable(101) {
    if (load) create(loadPath(&TablePaths::keywords, "keyword.txt"));
}

Keywords::Keywords(const char* file) : RWHashTable(101) {
    create(file);
}

Keywords::~Keywords() {
    clearAndDestroy();
}

int Keywords::create(const char* file) {
    return readTable(file, "keyword", [this](const std::string& line) {
        if (!line.empty() && line[0] == '!') return Skipped;  // a comment
        std::string word(line.size() + 1, '\0');
        int id = 0;
        if (std::sscanf(line.c_str(), "%s %d", word.data(), &id) < 1) return Refused;
        insert(new Keyword(word.c_str(), id));
        return Inserted;
    });
}

Keyword* Keywords::find(const char* word) const {
    if (!word) return nullptr;
    const Keyword probe(word, 0);
    return static_cast<Keyword*>(RWHashTable::find(&probe));
}

Keyword* Keywords::addKeyword(const char* word, int id) {
    if (!word) return nullptr;
    auto* kw = new Keyword(word, id);
    insert(kw);
    return kw;
}

RWCString Keywords::filename(const char* name, const char* dir) {
    return setPath(&TablePaths::keywords, name, dir);
}

RWCString Keywords::filename() {
    return getPath(&TablePaths::keywords);
}
