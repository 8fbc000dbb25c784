#include "perftable/token.h"

#include "kitext/exception.h"
#include "sysutil/formfile.h"

namespace {

const char* const kTokenEntry = "token";

}  // namespace

PerformToken::PerformToken(const char* name) : RWCollectableString(name ? name : "") {}

PerformToken::PerformToken(FormFileEntry& entry) {
    try {
        configure(entry);
    } catch (...) {
        clearSubTokens();  // no destructor runs for a constructor that throws
        throw;
    }
}

PerformToken::~PerformToken() {
    clearSubTokens();
}

void PerformToken::clearSubTokens() {
    for (RWCollectable* token : _subTokens.items()) delete token;
    _subTokens.clear();
}

void PerformToken::configure(FormFileEntry& entry) {
    configure(entry, 0);
}

void PerformToken::configure(FormFileEntry& entry, int depth) {
    // An entry tree built in memory may be deeper than any file the reader accepts.
    if (depth > FormFileEntry::nestingLimit())
        throw CvException("PerformToken: token entries nested too deeply");
    clearSubTokens();
    if (entry.name() != kTokenEntry || entry.numberOfStrings() == 0) return;
    static_cast<RWCString&>(*this) = entry.string(0);
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry* child = entry.entry(i);
        if (!child || child->name() != kTokenEntry) continue;
        auto token = std::make_unique<PerformToken>("");
        token->configure(*child, depth + 1);
        _subTokens.insert(token.release());
    }
}

FormFileEntry* PerformToken::createFormFileEntry() const {
    auto entry = std::make_unique<FormFileEntry>(kTokenEntry, 1, 0);
    entry->addvalue(static_cast<const RWCString&>(*this));
    RWHashTableIterator it(_subTokens);
    while (RWCollectable* item = it())
        entry->newentry(static_cast<PerformToken*>(item)->createFormFileEntry(), -1);
    return entry.release();
}

PerformToken* PerformToken::addSubToken(const char* name) {
    auto* token = new PerformToken(name);
    _subTokens.insert(token);
    return token;
}

int PerformToken::subToken(const char* name) const {
    const RWCollectableString probe(name ? name : "");
    return _subTokens.find(&probe) ? 1 : 0;
}
