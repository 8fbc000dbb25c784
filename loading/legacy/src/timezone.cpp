// Per-source zones and their daylight rules, converted by the library's own algorithm.
#include "legacy/timezone.h"

#include "internal.h"
#include "legacy/lists.h"
#include "legacy/nameservice.h"
#include "legacy/patterns.h"
#include "legacy/support.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

LST2* tzList = nullptr;
tz_entry* tzSelected = nullptr;
bool oldKeySeen = false;
bool oldKeyWarned = false;
std::string zoneFile;
// Look-ups by name, first entry of each name; rebuilt after the list changes.
std::unordered_map<std::string, tz_entry*> zoneIndex;
bool indexValid = false;
struct tm tmBuffer;

const int cumDays[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
const tz_change_info defaultRule = {-2, 4, 1, 10, -1};

const cvcmsg_t tzMessages[] = {{1, "Warning: Old key QMV in %s"}, {0, nullptr}};

void invalidate() {
    zoneIndex.clear();
    indexValid = false;
}

void freeEntry(tz_entry* e) {
    if (!e) return;
    if (e->rules) {
        for (void* r = lst2_first(e->rules); r; r = lst2_first(e->rules)) {
            std::free(r);
            lst2_del(e->rules);
        }
        lst2_rm(e->rules);
    }
    std::free(e);
}

// Standard offset and daylight flag from the 4th character of the zone string on.
// Zone names outlive the lists, as the broken-down times handed out point at them.
const char* internName(const std::string& name) {
    static std::unordered_set<std::string> names;
    return names.insert(name).first->c_str();
}

void parseZone(tz_entry* e) {
    const char* s = e->tz_string;
    size_t n = std::strlen(s);
    e->tz_convert = 0;
    e->tz_daylight = 0;
    e->std_name = internName(std::string(s, std::min<size_t>(n, 3)));
    e->dst_name = internName("");
    if (n < 3) return;
    const char* p = s + 3;
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    int hours = 0, digits = 0;
    while (digits < 2 && std::isdigit(static_cast<unsigned char>(*p))) {
        hours = hours * 10 + (*p++ - '0');
        ++digits;
    }
    e->tz_convert = sign * hours * 3600;
    if (std::isalpha(static_cast<unsigned char>(*p))) {
        e->tz_daylight = 1;
        size_t k = 0;
        while (k < 15 && std::isalpha(static_cast<unsigned char>(p[k]))) ++k;
        e->dst_name = internName(std::string(p, k));
    }
}

int parseWeek(const char* s, bool* ok) {
    if (!*s || std::strcmp(s, "L") == 0) return -1;
    char* end;
    long w = std::strtol(s, &end, 10);
    *ok = *end == '\0' && w >= 1 && w <= 5;
    return static_cast<int>(w);
}

// YEAR:SM/SW:EM/EW; false for a malformed rule.
bool parseRule(const std::string& token, tz_change_info* rule) {
    size_t c1 = token.find(':');
    if (c1 == std::string::npos) return false;
    size_t c2 = token.find(':', c1 + 1);
    if (c2 == std::string::npos) return false;
    std::string year = token.substr(0, c1);
    std::string start = token.substr(c1 + 1, c2 - c1 - 1);
    std::string end = token.substr(c2 + 1);
    size_t s1 = start.find('/');
    if (s1 == std::string::npos) return false;
    if (year == "all") rule->year = -2;
    else if (year == "others") rule->year = -3;
    else {
        char* e;
        long y = std::strtol(year.c_str(), &e, 10);
        if (year.empty() || *e) return false;
        rule->year = y < 100 ? y2m_2to4(static_cast<int>(y)) : static_cast<int32_t>(y);
    }
    bool ok = true;
    rule->smonth = std::atoi(start.substr(0, s1).c_str());
    rule->ssunday = parseWeek(start.substr(s1 + 1).c_str(), &ok);
    size_t s2 = end.find('/');
    rule->emonth = std::atoi(end.substr(0, s2).c_str());
    rule->esunday = s2 == std::string::npos ? -1 : parseWeek(end.substr(s2 + 1).c_str(), &ok);
    return ok && rule->smonth >= 1 && rule->smonth <= 12 && rule->emonth >= 1 &&
           rule->emonth <= 12;
}

bool leap(int year) { return year % 4 == 0; }

// The UTC calendar of s (as gmtime_r, without the C library's zone lock).
void utcCalendar(long long s, struct tm* out) {
    long long days = s / 86400, rem = s % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    *out = {};
    out->tm_hour = static_cast<int>(rem / 3600);
    out->tm_min = static_cast<int>(rem % 3600 / 60);
    out->tm_sec = static_cast<int>(rem % 60);
    out->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1 January 1970: Thursday
    // Civil date from days since 1970 (proleptic Gregorian, eras of 400 years).
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    int mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int mon = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    long long year = yoe + era * 400 + (mon <= 2 ? 1 : 0);
    bool gregorianLeap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    out->tm_year = static_cast<int>(year - 1900);
    out->tm_mon = mon - 1;
    out->tm_mday = mday;
    out->tm_yday = before[mon - 1] + mday - 1 + (gregorianLeap && mon > 2 ? 1 : 0);
}

// Day of year of a rule's Sunday, for the year of the date (wday, yday) being converted.
int ruleDay(int month, int week, int year, int wday, int yday) {
    int a;
    if (week < 0)
        a = cumDays[month] - 1 + (leap(year) && month >= 2 ? 1 : 0);
    else
        a = cumDays[month - 1] + 7 * week - 1 + (leap(year) && month > 2 ? 1 : 0);
    return a - ((a + wday - yday + 700) % 7);
}

const tz_change_info* findRule(const tz_entry* z, int year) {
    for (void* p = lst2_first(z->rules); p; p = lst2_next(z->rules)) {
        auto* r = static_cast<const tz_change_info*>(p);
        if (r->year == year || r->year == -2 || r->year == -3) return r;
    }
    return &defaultRule;
}

void ruleDays(const tz_entry* z, const struct tm& d, int* start, int* end) {
    int year = d.tm_year + 1900;
    const tz_change_info* r = findRule(z, year);
    *start = ruleDay(r->smonth, r->ssunday, year, d.tm_wday, d.tm_yday);
    *end = ruleDay(r->emonth, r->esunday, year, d.tm_wday, d.tm_yday);
}

// Whether daylight time is in effect at standard-time calendar `s`.
bool inDaylight(const tz_entry* z, const struct tm& s) {
    if (!z->tz_daylight) return false;
    int start, end;
    ruleDays(z, s, &start, &end);
    return (start < s.tm_yday || (start == s.tm_yday && s.tm_hour >= 2)) &&
           (s.tm_yday < end || (end == s.tm_yday && s.tm_hour == 0));
}

void localTime(const tz_entry* z, long t, struct tm* out) {
    long long s = static_cast<long long>(t) - z->tz_convert;
    utcCalendar(s, out);
    if (inDaylight(z, *out)) {
        s += 3600;
        utcCalendar(s, out);
        out->tm_isdst = 1;
        out->tm_gmtoff = 3600 - z->tz_convert;
        out->tm_zone = z->dst_name;
    } else {
        out->tm_isdst = 0;
        out->tm_gmtoff = -z->tz_convert;
        out->tm_zone = z->std_name;
    }
}

tz_entry* newEntry(const char* name, const char* zone) {
    auto* e = static_cast<tz_entry*>(std::calloc(1, sizeof(tz_entry)));
    if (!e) return nullptr;
    e->rules = lst2_create();
    if (!e->rules) {
        std::free(e);
        return nullptr;
    }
    std::snprintf(e->system, sizeof e->system, "%.512s", name);
    std::snprintf(e->tz_string, sizeof e->tz_string, "%.512s", zone);
    parseZone(e);
    return e;
}

int appendEntry(LST2* list, tz_entry* e) {
    lst2_last(list);
    if (lst2_add(list, e, 1) != 0) {
        freeEntry(e);
        return -1;
    }
    if (list == tzList) invalidate();
    return 0;
}

// Loads the zone file: 0 read, 1 unreadable (only "GMT GMT"), 3 out of memory.
int loadZones() {
    bt_free_list(&tzList);
    tzSelected = nullptr;
    tzList = lst2_create();
    if (!tzList) return 3;
    std::string root = legacy::root();
    std::string defaultRecord;
    int result = 1;
    if (!root.empty()) {
        zoneFile = root.substr(0, 1024) + "/Timezones";
        if (FILE* f = std::fopen(zoneFile.c_str(), "re")) {
            result = 0;
            char record[100];
            bool haveCvc = false;
            while (get_record(record, sizeof record, f)) {
                char* key = midstr(record, 1);
                std::string first = key ? key : "";
                if (first == "CVC" || first == "QMV") {
                    if (first == "QMV") oldKeySeen = true;
                    if (first == "CVC" || !haveCvc) defaultRecord = record;
                    if (first == "CVC") haveCvc = true;
                    continue;
                }
                if (tz_list_add(tzList, record) == -1) {
                    result = 3;
                    break;
                }
            }
            std::fclose(f);
        }
    }
    bool haveDefault = false;
    if (!defaultRecord.empty()) {
        void* before = lst2_last(tzList);
        if (tz_list_add(tzList, defaultRecord.c_str()) == -1) return 3;
        haveDefault = lst2_last(tzList) != before;
    }
    if (!haveDefault) {
        tz_entry* gmt = newEntry("GMT", "GMT");
        if (!gmt || appendEntry(tzList, gmt) != 0) return 3;
    }
    return result;
}

int ensureLoaded() {
    if (tzList && lst2_first(tzList)) return 0;
    return loadZones();
}

tz_entry* lookup(const char* name) {
    if (!tzList) return nullptr;
    if (!indexValid) {
        for (void* p = lst2_first(tzList); p; p = lst2_next(tzList)) {
            auto* e = static_cast<tz_entry*>(p);
            zoneIndex.emplace(e->system, e);
        }
        indexValid = true;
    }
    tz_entry* def = static_cast<tz_entry*>(lst2_last(tzList));
    if (!name || std::strcmp(name, "CVC") == 0) return def;
    auto it = zoneIndex.find(name);
    // The default's own line key (CVC/QMV) is no source name.
    if (it == zoneIndex.end() || it->second == def) return def;
    return it->second;
}

// Makes `list` the zone list; its default (the CVC or QMV entry, else GMT) goes last.
void installZones(LST2* list) {
    bt_free_list(&tzList);
    tzSelected = nullptr;
    tz_entry* def = nullptr;
    for (void* p = lst2_first(list); p; p = lst2_next(list)) {
        auto* e = static_cast<tz_entry*>(p);
        if (std::strcmp(e->system, "CVC") == 0 || (!def && std::strcmp(e->system, "QMV") == 0)) {
            def = e;
        }
    }
    if (def) {
        for (void* p = lst2_first(list); p; p = lst2_next(list))
            if (p == def) {
                lst2_del(list);
                break;
            }
    } else {
        def = newEntry("GMT", "GMT");
    }
    lst2_last(list);
    if (def && lst2_add(list, def, 1) != 0) freeEntry(def);
    tzList = list;
    invalidate();
}

}  // namespace

int y2m_2to4(int year) {
    int y = std::abs(year) % 100;
    return y < 50 ? y + 2000 : y + 1900;
}

int tz_list_add(LST2* list, const char* record) {
    if (!list || !record) return 0;
    std::string rec = record;
    std::vector<std::string> tokens;
    size_t p = 0;
    while (p < rec.size()) {
        size_t b = rec.find_first_not_of(" \t", p);
        if (b == std::string::npos) break;
        size_t e = rec.find_first_of(" \t", b);
        if (e == std::string::npos) e = rec.size();
        tokens.push_back(rec.substr(b, e - b));
        p = e;
    }
    if (tokens.size() < 2) return 0;
    tz_entry* e = newEntry(tokens[0].c_str(), tokens[1].c_str());
    if (!e) return -1;
    for (size_t i = 2; i < tokens.size(); ++i) {
        tz_change_info rule;
        if (!parseRule(tokens[i], &rule)) break;
        auto* r = static_cast<tz_change_info*>(std::malloc(sizeof rule));
        if (!r) {
            freeEntry(e);
            return -1;
        }
        *r = rule;
        lst2_last(e->rules);
        if (lst2_add(e->rules, r, 1) != 0) {
            std::free(r);
            freeEntry(e);
            return -1;
        }
    }
    return appendEntry(list, e);
}

void bt_free_list(LST2** list) {
    if (!list || !*list) return;
    if (*list == tzList) {
        tzSelected = nullptr;
        invalidate();
    }
    for (void* p = lst2_first(*list); p; p = lst2_first(*list)) {
        freeEntry(static_cast<tz_entry*>(p));
        lst2_del(*list);
    }
    lst2_rm(*list);
    if (*list == tzList) tzList = nullptr;
    *list = nullptr;
}

void bt_drop_list() {
    bt_free_list(&tzList);
    oldKeySeen = false;
    oldKeyWarned = false;
}

tz_entry* bt_dup(const tz_entry* entry) {
    if (!entry) return nullptr;
    tz_entry* e = newEntry(entry->system, entry->tz_string);
    if (!e) return nullptr;
    if (void* first = lst2_first(entry->rules)) {
        auto* r = static_cast<tz_change_info*>(std::malloc(sizeof(tz_change_info)));
        if (!r || lst2_add(e->rules, r, 1) != 0) {
            std::free(r);
            freeEntry(e);
            return nullptr;
        }
        *r = *static_cast<tz_change_info*>(first);
    }
    return e;
}

LST2* bt_dup_list(LST2* list) {
    if (!list) return nullptr;
    LST2* copy = lst2_create();
    if (!copy) return nullptr;
    for (void* p = lst2_first(list); p; p = lst2_next(list)) {
        tz_entry* e = bt_dup(static_cast<tz_entry*>(p));
        if (!e || lst2_add(copy, e, 1) != 0) {
            freeEntry(e);
            bt_free_list(&copy);
            return nullptr;
        }
    }
    return copy;
}

void bt_dump(FILE* stream, const tz_entry* e) {
    if (!stream || !e) return;
    std::fprintf(stream, "system %s tz_string %s tz_convert %d tz_daylight %d\n", e->system,
                 e->tz_string, e->tz_convert, e->tz_daylight);
    if (void* p = lst2_first(e->rules)) {
        auto* r = static_cast<tz_change_info*>(p);
        std::fprintf(stream, "tz_change_info: year:%d smonth:%d ssunday:%demonth:%d esunday:%d\n",
                     r->year, r->smonth, r->ssunday, r->emonth, r->esunday);
    }
}

void bt_list_dump(FILE* stream, LST2* list) {
    for (void* p = lst2_first(list); p; p = lst2_next(list)) bt_dump(stream, static_cast<tz_entry*>(p));
}

tz_entry* bt_findtz(const char* name) {
    if (ensureLoaded() == 3 && !tzList) return nullptr;
    return lookup(name);
}

int bt_settz(const char* name) {
    tz_entry* z = bt_findtz(name);
    if (!z) return 3;
    tzSelected = z;
    // The process's own local-time texts follow the selected source.
    ::setenv("TZ", z->tz_string, 1);
    ::tzset();
    tz_entry* def = static_cast<tz_entry*>(lst2_last(tzList));
    return z == def && !(name && std::strcmp(name, "CVC") == 0) ? 2 : 0;
}

int cvctime(const char* name) {
    if (geteuid() == 0) init_access_fn();
    int loaded = 0;
    if (!tzList || !lst2_first(tzList)) loaded = loadZones();
    if (oldKeySeen && !oldKeyWarned) {
        oldKeyWarned = true;
        cvcprintf("cvctime", 1, tzMessages, zoneFile.c_str());
    }
    if (loaded != 0) {
        bt_settz(name);
        return loaded;
    }
    return bt_settz(name);
}

int rcvctime(const char* name) {
    // Nodes without a name service load the local zone file.
    if (cvcns_is_local() != 0) return cvctime(name);
    if (tzList && lst2_first(tzList)) return bt_settz(name);
    LST2* published = cvcns_get_cvctime();
    if (!published) {
        cvctime(name);
        return 1;
    }
    installZones(published);
    return bt_settz(name);
}

namespace legacy {
LST2* localZoneList() {
    if (ensureLoaded() == 3 && !tzList) return nullptr;
    return bt_dup_list(tzList);
}

tz_entry* zoneEntry(const char* system, const char* zone) {
    return newEntry(system ? system : "", zone ? zone : "");
}

int appendZone(LST2* list, tz_entry* entry) { return appendEntry(list, entry); }

void freeZone(tz_entry* entry) { freeEntry(entry); }
}  // namespace legacy

struct tm* cvclocaltime(const long* time) {
    if (!time || !legacy::selectedLocalTime(*time, &tmBuffer)) return nullptr;
    return &tmBuffer;
}

struct tm* cvcsyslocaltime(const long* time, const char* name) {
    if (!time) return nullptr;
    tz_entry* z = bt_findtz(name);
    if (!z) return nullptr;
    localTime(z, *time, &tmBuffer);
    return &tmBuffer;
}

long cvcmaketime(int month, int day, int year, int hour, int minute, int second, long* out,
                 const char* name) {
    year = y2m_2to4(year);
    tz_entry* z = bt_findtz(name);
    long offsetMinutes = 0;
    if (z) {
        const char* s = z->tz_string;
        const char* d = s;
        while (*d && !std::isdigit(static_cast<unsigned char>(*d))) ++d;
        long v = 0;
        for (const char* p = d; std::isdigit(static_cast<unsigned char>(*p)) && v < 100000; ++p)
            v = v * 10 + (*p - '0');
        if (d > s && d[-1] == '-') v = -v;
        offsetMinutes = v * 60;
    }
    long result = -1;
    bool valid = month >= 1 && month <= 12 && day >= 1 && year >= 1970 && year <= 2037 &&
                 hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
    if (valid) {
        int length = cumDays[month] - cumDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
        valid = day <= length;
    }
    if (valid) {
        long days = static_cast<long>(year) * 365 + (year - 1969) / 4 +
                    (leap(year) && month > 2 ? 1 : 0) + cumDays[month - 1] + day - 719051;
        result = ((days * 24 + hour) * 60 + minute + offsetMinutes) * 60 + second;
        if (z && z->tz_daylight) {
            struct tm s;
            utcCalendar(static_cast<long long>(result) - z->tz_convert, &s);
            if (inDaylight(z, s)) result -= 3600;
        }
    }
    if (out) *out = result;
    return result;
}

long nextday(long time, const char* name) {
    tz_entry* z = bt_findtz(name);
    if (!z || !z->tz_daylight) return time + 86400;
    struct tm local;
    localTime(z, time, &local);
    int start, end;
    ruleDays(z, local, &start, &end);
    if (local.tm_yday == start) return time + 82800;
    if (local.tm_yday == end) return time + 90000;
    return time + 86400;
}

namespace legacy {
bool selectedLocalTime(long t, struct tm* out) {
    if (ensureLoaded() == 3 && !tzList) return false;
    tz_entry* z = tzSelected ? tzSelected : static_cast<tz_entry*>(lst2_last(tzList));
    if (!z) return false;
    localTime(z, t, out);
    return true;
}
}  // namespace legacy
