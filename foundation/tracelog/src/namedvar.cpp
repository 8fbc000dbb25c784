#include "tracelog/namedvar.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kit/ignorecase.h"
#include "kit/sync.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

// Never destroyed: detached threads may still read variables while the process exits.
RWMutexLock& treeLock() {
    static RWMutexLock* lock = new RWMutexLock;
    return *lock;
}
RWMutexLock& valueLock() {
    static RWMutexLock* lock = new RWMutexLock;
    return *lock;
}
CvGlobalVariablePrivate& rootList() {
    static CvGlobalVariablePrivate* root = new CvGlobalVariablePrivate;
    return *root;
}

// Walks a dotted path below `list`, making what is missing. Called under the tree lock.
CvGlobalNamedVariable& walk(CvGlobalVariablePrivate& start, const char* path) {
    CvGlobalVariablePrivate* list = &start;
    CvGlobalNamedVariable* found = nullptr;
    std::string segment;
    const size_t len = std::strlen(path);
    for (size_t i = 0; i < len; ++i) {
        if (path[i] == '.') {
            found = list->findOrCreate(segment.c_str(), std::string(path, i).c_str());
            list = found->priv();
            segment.clear();
        } else {
            segment += path[i];
        }
    }
    // A path ending in "." names the variable before the dot.
    if (found && !segment.empty()) return *list->findOrCreate(segment.c_str(), path);
    if (found) return *found;
    return *list->findOrCreate(segment.c_str(), path);
}

}  // namespace

struct CvGlobalVariablePrivate::Children {
    std::vector<std::unique_ptr<CvGlobalNamedVariable>> items;
};

CvGlobalVariablePrivate::CvGlobalVariablePrivate() : children_(std::make_unique<Children>()) {}
CvGlobalVariablePrivate::~CvGlobalVariablePrivate() = default;

CvGlobalNamedVariable* CvGlobalVariablePrivate::find(const char* name) {
    const char* n = name ? name : "";
    for (auto& v : children_->items)
        if (v->name() == n) return v.get();
    return nullptr;
}

CvGlobalNamedVariable* CvGlobalVariablePrivate::findOrCreate(const char* name, const char* path) {
    if (CvGlobalNamedVariable* v = find(name)) return v;
    children_->items.push_back(std::make_unique<CvGlobalNamedVariable>(name, path));
    return children_->items.back().get();
}

CvGlobalNamedVariable::CvGlobalNamedVariable(const char* name, const char* path)
    : _path(path), _name(name) {}
CvGlobalNamedVariable::~CvGlobalNamedVariable() = default;

CvGlobalVariablePrivate* CvGlobalNamedVariable::priv() {
    if (!_priv) _priv = std::make_unique<CvGlobalVariablePrivate>();
    return _priv.get();
}

CvGlobalNamedVariable& CvGlobalNamedVariable::create(const char* path) {
    RWMutexLock::LockGuard guard(treeLock());
    return walk(rootList(), path ? path : "");
}

CvGlobalNamedVariable& CvGlobalNamedVariable::create(const char* group, const char* name) {
    const char* g = group ? group : "";
    const char* n = name ? name : "";
    RWMutexLock::LockGuard guard(treeLock());
    if (*g == '\0') return *rootList().findOrCreate(n, n);
    CvGlobalNamedVariable& parent = walk(rootList(), g);
    std::string path = std::string(g) + "." + n;
    return *parent.priv()->findOrCreate(n, path.c_str());
}

int CvGlobalNamedVariable::toInt(const char* text) {
    if (!text) return 0;
    if (rwEqualIgnoreCase(text, "true") || rwEqualIgnoreCase(text, "yes") ||
        rwEqualIgnoreCase(text, "enable"))
        return 1;
    if (text[0] != '\0' && text[1] == '\0' && std::strchr("tTyY", text[0])) return 1;
    // The leading decimal number, as atoi reads it, without atoi's overflow behaviour.
    return rwLeadingInt(text);
}

void CvGlobalNamedVariable::publish(std::shared_ptr<const std::string> text, int n) {
    RWMutexLock::LockGuard guard(valueLock());
    // Readers hold their own reference to the text they fetched, so replacing it never
    // frees text under them.
    _oldValue = _value.exchange(std::move(text));
    _intValue.store(n, std::memory_order_relaxed);
}

void CvGlobalNamedVariable::setValue(const char* text) {
    if (!text) {
        publish(nullptr, 0);
        return;
    }
    publish(std::make_shared<const std::string>(text), toInt(text));
}

void CvGlobalNamedVariable::setValue(int n) {
    publish(std::make_shared<const std::string>(std::to_string(n)), n);
}

RWCString CvGlobalNamedVariable::text() const {
    auto v = _value.load();
    return v ? RWCString(*v) : RWCString();
}

RWCString CvGlobalNamedVariable::oldValue() const {
    RWMutexLock::LockGuard guard(valueLock());
    return _oldValue ? RWCString(*_oldValue) : RWCString();
}

CvGlobalProperty::CvGlobalProperty(const char* path, const char* defaultValue)
    : _var(CvGlobalNamedVariable::create(path)) {
    if (defaultValue && !_var.hasValue()) _var.setValue(defaultValue);
}

namespace {

// Blanks are the bytes 0 to 32, read unsigned (bytes 128-255 are text).
inline bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool looksSecret(const std::string& name) {
    std::string up;
    for (char c : name) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up.find("PASSW") != std::string::npos || up.find("SECRET") != std::string::npos ||
           up.find("KEY") != std::string::npos;
}

void applyPropertyLine(const std::string& line) {
    std::string name;
    size_t i = 0;
    for (; i < line.size() && line[i] != '='; ++i) {
        char c = line[i];
        if (isBlank(c)) continue;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') {
            name += c;
            continue;
        }
        return;  // ";" or "#" starts a comment; anything else is not a name
    }
    if (i >= line.size() || i + 1 >= line.size()) return;  // no "=" or nothing after it
    size_t b = i + 1;
    while (b < line.size() && isBlank(line[b])) ++b;
    size_t e = b;
    while (e < line.size() && line[e] != ';' && line[e] != '#') ++e;
    while (e > b && isBlank(line[e - 1])) --e;
    std::string value = line.substr(b, e - b);

    CvTraceStatic::output(name.c_str(),
                          looksSecret(name) && !value.empty() ? "******" : value.c_str());
    CvGlobalNamedVariable& var = CvGlobalNamedVariable::create(name.c_str());
    if (!value.empty())
        var.setValue(value.c_str());
    else if (var.hasValue())
        var.setValue(static_cast<const char*>(nullptr));
}

}  // namespace

void CvGlobalProperty::ReadPropertiesFile(const char* fileName) {
    if (!fileName) return;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) applyPropertyLine(line);
}
