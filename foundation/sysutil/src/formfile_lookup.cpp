// Look-ups by dotted path, typed values, joining of values, and merging and
// differencing of trees.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "formfile_io.h"
#include "kit/regexp.h"
#include "kit/time.h"
#include "kitext/getdate.h"
#include "sysutil/formfile.h"
#include "kit/leadingnumber.h"

const char* FF_DATEFORMAT = "%d/%m/%y %H:%M:%S";

namespace {

// The child of `e` named exactly `name`, or null.
FormFileEntry* firstNamed(const FormFileEntry& e, const char* name, size_t len) {
    for (RWCollectable* c : e.entries()) {
        auto* child = static_cast<FormFileEntry*>(c);
        if (child->name().length() == len && child->name().view() == std::string_view(name, len))
            return child;
    }
    return nullptr;
}

}  // namespace

FormFileEntry* FormFileEntry::namedentry(const char* path, int create) {
    if (!path) return nullptr;
    FormFileEntry* at = this;
    for (;;) {
        const char* dot = std::strchr(path, '.');
        const size_t len = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
        FormFileEntry* child = firstNamed(*at, path, len);
        if (!child) {
            if (!create) return nullptr;
            child = at->newentry(RWCString(path, len).data(), nullptr);
        }
        if (!dot) return child;
        at = child;
        path = dot + 1;
    }
}

int FormFileEntry::namedentries(RWOrdered& out, const char* path) {
    if (!path) {
        out.clear();
        for (RWCollectable* c : _entries) out.insert(c);
        return static_cast<int>(out.entries());
    }
    const char* dot = std::strchr(path, '.');
    const size_t len = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
    for (RWCollectable* c : _entries) {
        auto* child = static_cast<FormFileEntry*>(c);
        if (child->_name.view() != std::string_view(path, len)) continue;
        if (dot)
            child->namedentries(out, dot + 1);
        else
            out.insert(child);
    }
    return static_cast<int>(out.entries());
}

int FormFileEntry::namedentries(RWOrdered& out, const RWCRegexp& pattern) {
    if (pattern.status() == RWCRegexp::OK) {
        for (RWCollectable* c : _entries)
            if (pattern.matchesWhole(static_cast<FormFileEntry*>(c)->_name)) out.insert(c);
    }
    return static_cast<int>(out.entries());
}

namespace {

// The entry a typed look-up reads: this one, or the one at `name`.
FormFileEntry* target(FormFileEntry* self, const char* name) {
    return name ? self->namedentry(name, 0) : self;
}

// Value `index` of `e`, or null when there is none (negative indexes included).
const RWCollectableString* valueAt(const FormFileEntry* e, int index) {
    if (!e || index < 0 || index >= e->numberOfStrings()) return nullptr;
    return &e->string(index);
}

}  // namespace

namespace {

// Value `index` of the entry a typed look-up reads, converted; 0 with `out` unchanged
// when there is no such value.
template <class T, class Convert>
int typedValue(FormFileEntry* self, T& out, int index, const char* name, Convert convert) {
    const RWCollectableString* v = valueAt(target(self, name), index);
    if (!v) return 0;
    out = convert(*v);
    return 1;
}

}  // namespace

int FormFileEntry::getvalue(int& out, int index, const char* name) {
    return typedValue(this, out, index, name,
                      [](const RWCString& v) { return rwLeadingInt(v.data()); });
}

int FormFileEntry::getvalue(long& out, int index, const char* name) {
    return typedValue(this, out, index, name,
                      [](const RWCString& v) { return rwLeadingLong(v.data()); });
}

int FormFileEntry::getvalue(double& out, int index, const char* name) {
    return typedValue(this, out, index, name,
                      [](const RWCString& v) { return std::atof(v.data()); });
}

int FormFileEntry::getvalue(RWEString& out, int index, const char* name) {
    return typedValue(this, out, index, name, [](const RWCString& v) { return RWEString(v); });
}

int FormFileEntry::getvalue(RWTime& out, int index, const char* name, const char* format) {
    return typedValue(this, out, index, name, [format](const RWCString& v) {
        return GetDate(v.data(), format ? format : FF_DATEFORMAT).time();
    });
}

void FormFileEntry::attributeError(const char* name) {
    RWCString message = "Error! Variable ";
    message += name ? name : "";
    message += " not found in configuration ";
    message += _name;
    message += ".\n";
    formfile::report(message);
}

namespace {

template <class T>
int extract(FormFileEntry& self, const char* path, T& out, int report) {
    FormFileEntry* e = self.namedentry(path, 0);
    if (!e) {
        if (report) self.attributeError(path);
        return 0;
    }
    e->getvalue(out, 0);
    return 1;
}

}  // namespace

int FormFileEntry::extractValue(const char* path, int& out, int report) {
    return extract(*this, path, out, report);
}
int FormFileEntry::extractValue(const char* path, double& out, int report) {
    return extract(*this, path, out, report);
}
int FormFileEntry::extractValue(const char* path, RWEString& out, int report) {
    return extract(*this, path, out, report);
}
int FormFileEntry::extractValue(const char* path, RWTime& out, int report, const char* format) {
    FormFileEntry* e = namedentry(path, 0);
    if (!e) {
        if (report) attributeError(path);
        return 0;
    }
    e->getvalue(out, 0, nullptr, format);
    return 1;
}

int FormFileEntry::extractTimeT(const char* path, long& out, int report) {
    return extract(*this, path, out, report);
}

int FormFileEntry::concatStrings(RWEString& out, int from, const char* name, const char* separator,
                                 int transpose) {
    out = RWEString();
    FormFileEntry* e = target(this, name);
    if (!e || !valueAt(e, from)) return 0;
    const bool swap = transpose && separator && *separator;
    for (int i = from; i < e->numberOfStrings(); ++i) {
        if (i > from && separator) out += separator;
        if (swap)
            out += RWEString(e->string(i)).transpose(separator[0], '\x7f');
        else
            out += e->string(i);
    }
    return 1;
}

void FormFileEntry::addvalue(int value) {
    addvalue(RWEString(value));
}

void FormFileEntry::addvalue(double value, const char* format) {
    if (!format) {
        addvalue(RWEString(value));
        return;
    }
    // At most 255 characters; a longer result is cut there.
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, value);
    addvalue(RWCString(text, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), 255)));
}

FormFileEntry* FormFileEntry::addEntry(const char* name, int value) {
    auto* child = new FormFileEntry(name, 1, 0);
    child->addvalue(value);
    return newentry(child, -1);
}

FormFileEntry* FormFileEntry::addEntry(const char* name, double value, const char* format) {
    auto* child = new FormFileEntry(name, 1, 0);
    child->addvalue(value, format);
    return newentry(child, -1);
}

void FormFileEntry::addvalue(const RWTime& time, const char* format) {
    addvalue(time.asString(format ? format : FF_DATEFORMAT, RWZone::local(), RWLocale::global()));
}

FormFileEntry* FormFileEntry::addEntry(const char* name, const RWTime& time, const char* format) {
    auto* child = new FormFileEntry(name, 1, 0);
    child->addvalue(time, format);
    return newentry(child, -1);
}

FormFileEntry* FormFileEntry::addEntry(const char* name, const RWEString& value) {
    auto* child = new FormFileEntry(name, 1, 0);
    child->addvalue(value);
    return newentry(child, -1);
}

namespace {

FormFileEntry* sameEntry(const FormFileEntry& self, const FormFileEntry& other) {
    for (RWCollectable* c : self.entries()) {
        auto* child = static_cast<FormFileEntry*>(c);
        if (child->nameAndStringCompare(&other) == 0) return child;
    }
    return nullptr;
}

}  // namespace

void FormFileEntry::overlay(FormFileEntry& other) {
    std::vector<const FormFileEntry*> added;
    for (RWCollectable* c : other._entries) {
        auto* theirs = static_cast<FormFileEntry*>(c);
        if (FormFileEntry* mine = sameEntry(*this, *theirs))
            mine->overlay(*theirs);
        else
            added.push_back(theirs);
    }
    std::vector<std::unique_ptr<FormFileEntry>> copies;
    for (const FormFileEntry* e : added) copies.push_back(std::make_unique<FormFileEntry>(*e));
    for (auto& copy : copies) newentry(copy.release(), 0);
}

FormFileEntry* FormFileEntry::delta(FormFileEntry& other) {
    std::vector<std::unique_ptr<FormFileEntry>> noted;
    for (RWCollectable* c : other._entries) {
        auto* theirs = static_cast<FormFileEntry*>(c);
        if (FormFileEntry* mine = sameEntry(*this, *theirs)) {
            if (FormFileEntry* d = mine->delta(*theirs)) noted.emplace_back(d);
        } else {
            noted.push_back(std::make_unique<FormFileEntry>(*theirs));
        }
    }
    if (noted.empty()) return nullptr;
    auto* result =
        new FormFileEntry(_name.data(), numberOfStrings(), static_cast<int>(noted.size()));
    result->_name = _name;
    for (RWCollectable* v : _strings) result->addvalue(*static_cast<RWCollectableString*>(v));
    for (auto& e : noted) result->newentry(e.release(), -1);
    return result;
}

namespace {

// The local calendar time of a Unix time, formatted with `format` in the global locale.
RWCString formatLocal(long seconds, const char* format) {
    std::tm local{};
    RWZone::local().toLocal(seconds, local);
    return RWLocale::global().asString(&local, format ? format : "");
}

// The Unix time of a local calendar time; false when the fields name no such time.
bool localToSeconds(int day, int month, int year, int hour, int minute, int second, long& out) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || year < 1900 || year > 9999)
        return false;
    std::tm t{};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    const RWZone& zone = RWZone::local();
    const int64_t made = zone.toPosix(t);
    // An impossible day (31 February) or a skipped local hour comes back moved: invalid.
    std::tm back{};
    zone.toLocal(made, back);
    if (back.tm_mday != day || back.tm_mon != month - 1 || back.tm_year != year - 1900 ||
        back.tm_hour != hour || back.tm_min != minute)
        return false;
    out = static_cast<long>(made);
    return true;
}

}  // namespace

int FormFileEntry::getdate(long& seconds, int index, const char* name) {
    if (name) {
        FormFileEntry* e = namedentry(name, 0);
        return e ? e->getdate(seconds, index, nullptr) : 0;
    }
    const RWCollectableString* v = valueAt(this, index);
    if (!v) {
        seconds = 0;
        return 0;
    }
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(v->data(), "%d/%d/%d %d:%d:%d", &day, &month, &year, &hour, &minute, &second) ==
        6) {
        if (year < 100) year += year >= 69 ? 1900 : 2000;
        seconds = 0;
        if (!localToSeconds(day, month, year, hour, minute, second, seconds)) {
            seconds = 0;
            formfile::report("Warning: Invalid Date/Time specified\n");
        }
    } else {
        formfile::report("Warning: Date incorrectly formatted\n");
        seconds = rwLeadingLong(v->data());
    }
    return 1;
}

void FormFileEntry::adddate(long seconds) {
    addvalue(formatLocal(seconds, FF_DATEFORMAT));
}

FormFileEntry* FormFileEntry::addTimeTEntry(const char* name, long seconds) {
    auto* child = new FormFileEntry(name, 1, 0);
    child->adddate(seconds);
    return newentry(child, -1);
}
