// Digests of form-file trees and the syntax-rule checks.
#include <cstdlib>
#include <memory>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "kit/regexp.h"
#include "sysutil/digester.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

void FormFileEntry::foldInto(Digester& digester) const {
    digester.accumulate(_name);
    for (RWCollectable* v : _strings) digester.accumulate(*static_cast<RWCollectableString*>(v));
    for (RWCollectable* c : _entries) static_cast<FormFileEntry*>(c)->foldInto(digester);
}

void FormFileEntry::generateDigest(int store, Digester* digester, const char* name) {
    std::unique_ptr<Digester> own;
    if (!digester) {
        own = std::make_unique<Digester>();
        digester = own.get();
    }
    foldInto(*digester);
    if (store) newentry(name, digester->digestString().data());
}

int FormFileEntry::verifyDigest(const char* name) {
    FormFileEntry* found = namedentry(name, 0);
    if (!found || !removeentry(found)) return 0;
    std::unique_ptr<FormFileEntry> digestEntry(found);
    if (digestEntry->numberOfStrings() == 0) return 0;
    Digester digester;
    foldInto(digester);
    return digester.digestString() == digestEntry->string(0) ? 1 : 0;
}

namespace {

// Value i of a rule read as a decimal number (atoi), or `dflt` when absent.
int ruleNumber(const FormFileEntry& rule, int i, int dflt) {
    return i < rule.numberOfStrings() ? rwLeadingInt(rule.string(i).data()) : dflt;
}

}  // namespace

int FormFileEntry::checkSyntax(FormFileEntry& rule, RWEString& errors, FormFileEntry** offending) {
    const int least = ruleNumber(rule, 0, 0);
    const int most = ruleNumber(rule, 1, -1);
    const int values = numberOfStrings();
    if (values < least) {
        errors += _name + RWEString::format(" entry must have at least %d argument(s)", least);
        if (offending) *offending = this;
        return 0;
    }
    if (most >= least && values > most) {
        errors += _name;
        if (most == 0)
            errors += " cannot have any arguments";
        else
            errors += RWEString::format(" entry cannot have more than %d argument(s)", most);
        if (offending) *offending = this;
        return 0;
    }

    std::unordered_set<const FormFileEntry*> checked;
    for (RWCollectable* r : rule._entries) {
        FormFileEntry& childRule = *static_cast<FormFileEntry*>(r);
        const RWCRegexp pattern(childRule._name);
        std::vector<FormFileEntry*> governed;
        if (pattern.status() == RWCRegexp::OK) {
            for (RWCollectable* c : _entries) {
                auto* child = static_cast<FormFileEntry*>(c);
                if (!checked.count(child) && pattern.matchesWhole(child->_name))
                    governed.push_back(child);
            }
        }
        const int leastCount = ruleNumber(childRule, 2, 0);
        const int mostCount = ruleNumber(childRule, 3, -1);
        const int count = static_cast<int>(governed.size());
        if (count < leastCount) {
            if (offending) *offending = this;
            errors += _name +
                      RWEString::format(" entry must have at least %d subEntries matching \"",
                                        leastCount) +
                      childRule._name + "\"";
            return 0;
        }
        if (mostCount >= leastCount && count > mostCount) {
            if (offending) *offending = this;
            errors += _name + " entry has too many subEntries matching \"" + childRule._name + "\"";
            return 0;
        }
        const bool recurse = childRule.numberOfStrings() > 4 && childRule.string(4) == "recurse";
        for (FormFileEntry* child : governed) {
            if (!child->checkSyntax(recurse ? rule : childRule, errors, offending)) {
                errors.prepend(_name + ".");
                return 0;
            }
            checked.insert(child);
        }
    }
    for (RWCollectable* c : _entries) {
        auto* child = static_cast<FormFileEntry*>(c);
        if (checked.count(child)) continue;
        if (offending) *offending = child;
        errors += _name + "." + child->_name + " entry named " + child->_name +
                  " is not valid in its parent entry.";
        return 0;
    }
    return 1;
}

namespace {

bool nameInList(const RWOrdered& list, const RWCString& name) {
    for (RWCollectable* item : list) {
        auto* s = dynamic_cast<RWCollectableString*>(item);
        if (s && static_cast<const RWCString&>(*s) == name) return true;
    }
    return false;
}

}  // namespace

int FormFileEntry::checkSyntax(std::ostream& errors, int leastValues, RWOrdered* allowed,
                               RWOrdered* required, const char* prefix) {
    const char* pre = prefix ? prefix : "";
    RWEString message;
    FormFileEntry* offender = this;
    if (numberOfStrings() < leastValues) {
        message =
            RWEString::format("ERROR: %sEntry %s must contain at least %d string / data item%s.\n",
                              pre, _name.data(), leastValues, leastValues == 1 ? "" : "s");
    }
    if (message.isNull() && allowed) {
        for (RWCollectable* c : _entries) {
            auto* child = static_cast<FormFileEntry*>(c);
            if (nameInList(*allowed, child->_name)) continue;
            message = RWEString::format("ERROR: %sEntry %s cannot contain a sub-entry named %s.\n",
                                        pre, _name.data(), child->_name.data());
            break;
        }
    }
    if (message.isNull() && required) {
        for (RWCollectable* item : *required) {
            auto* s = dynamic_cast<RWCollectableString*>(item);
            if (!s || namedentry(s->data(), 0)) continue;
            message = RWEString::format("ERROR: %sEntry %s must contain a sub-entry named %s.\n",
                                        pre, _name.data(), s->data());
            break;
        }
    }
    if (message.isNull()) return 1;
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        errors << message;
        errors.flush();
    }
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        errors << "    Offending Entry:\n        ";
        offender->shallowWrite(errors, 4, "  ");
        errors.flush();
    }
    return 0;
}

int FormFileEntry::ptrInList(const RWOrdered& list, const RWCollectable* item) {
    for (RWCollectable* c : list)
        if (c == item) return 1;
    return 0;
}
