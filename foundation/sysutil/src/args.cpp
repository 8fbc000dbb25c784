#include "sysutil/args.h"

#include <iostream>

#include "kitext/tokenizer.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

Arg::~Arg() = default;

RWEString Arg::value() const {
    return _values.entries() ? _values.getString(0) : RWEString();
}

void Arg::addValue(const RWEString& value) {
    _values.insert(value);
}

namespace {

// Options whose values are secrets: their values never reach a trace line.
bool holdsSecret(const RWEString& word) {
    static const char* const kWords[] = {"pass", "secret", "key"};
    for (const char* w : kWords)
        if (word.contains(w, RWCString::ignoreCase)) return true;
    return false;
}

}  // namespace

void Arg::trace() const {
    const RWEString shown =
        holdsSecret(_name) && _values.entries() ? RWEString("********") : value();
    cvWriteLine(std::cout, "Arg::trace(). Name: " + _name + " Value: " + shown);
}

Args::Args(int argc, char** argv) {
    if (argc < 2 || !argv) return;
    int i = 1;
    while (i < argc) {
        const char* word = argv[i] ? argv[i] : "";
        if (word[0] != '-') {
            ++i;
            continue;
        }
        auto* option = new Arg(word);
        insert(option);
        for (++i; i < argc; ++i) {
            const char* v = argv[i] ? argv[i] : "";
            if (v[0] == '-' && v[1] != '-') break;  // the next option (a lone dash too)
            option->addValue(v[0] == '-' ? v + 1 : v);
        }
    }
}

Args::~Args() {
    clearAndDestroy();
}

Arg* Args::arg(const RWEString& word) const {
    for (RWCollectable* c : *this) {
        auto* a = static_cast<Arg*>(c);
        if (a->name() == word) return a;
    }
    return nullptr;
}

void Args::trace() const {
    for (RWCollectable* c : *this) static_cast<Arg*>(c)->trace();
}

NamedArg::~NamedArg() = default;

NameValueManager::~NameValueManager() = default;

AttributeTable::AttributeTable() : _byName(61, 2) {}

AttributeTable::AttributeTable(const RWEString& ownName)
    : NameValueManager(ownName), _byName(61, 2) {}

AttributeTable::~AttributeTable() {
    _byName.clear();
    _ordered.clearAndDestroy();
}

NamedArg* AttributeTable::find(const RWEString& name) const {
    const RWCollectableString key(name);
    return static_cast<NamedArg*>(_byName.find(&key));
}

RWEString AttributeTable::namedArgValue(const RWEString& name) {
    NamedArg* a = find(name);
    return a ? a->value() : RWEString();
}

void AttributeTable::addNamedArg(const RWEString& name, const RWEString& value) {
    NamedArg* a = find(name);
    if (!a) {
        a = new NamedArg(name);
        _ordered.insert(a);
        _byName.insert(a);
    }
    a->value(value);
}

void AttributeTable::addNamedArg(const RWEString& name, int value) {
    addNamedArg(name, RWEString(value, RWEString::formatInt));
}

void AttributeTable::addName(const RWEString& name) {
    addNamedArg(name, RWEString());
}

int AttributeTable::isAttribute(const RWEString& name) const {
    return find(name) ? 1 : 0;
}

RWEString AttributeTable::value(int index) const {
    if (index < 0 || index >= attributes()) return RWEString();
    return static_cast<NamedArg*>(_ordered.at(static_cast<size_t>(index)))->value();
}

void AttributeTable::setValue(int index, const RWEString& value) {
    if (index < 0 || index >= attributes()) return;
    static_cast<NamedArg*>(_ordered.at(static_cast<size_t>(index)))->value(value);
}

int AttributeTable::setValues(Tokenizer& tokenizer) {
    const int n = attributes();
    for (int i = 0; i < n; ++i) {
        const RWEString field = tokenizer.next('|');
        if (!tokenizer.done()) setValue(i, field);
    }
    return n;
}

int AttributeTable::output(std::ostream& os) const {
    for (RWCollectable* c : _ordered) {
        auto* a = static_cast<NamedArg*>(c);
        os << a->name() << '\t' << a->value() << std::endl;
    }
    return os.fail() ? 0 : 1;
}
