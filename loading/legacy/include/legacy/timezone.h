// Per-source time zones read from "Timezones" under the legacy root, with their own
// daylight rules, and the conversions between seconds since 1970 and local time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

struct LST2;

// One daylight rule. year: a year, -2 all, -3 others; weeks 1-5 or -1 for the last Sunday.
struct tz_change_info {
    int32_t year;
    int32_t smonth;
    int32_t ssunday;
    int32_t emonth;
    int32_t esunday;
};

// The zone of one source; rules is a list of tz_change_info (empty: the default rule).
struct tz_entry {
    char system[513];
    char tz_string[513];
    int32_t tz_convert;   // standard offset west of UTC, seconds
    int32_t tz_daylight;  // 1 when the zone has daylight time
    LST2* rules;
    const char* std_name;  // zone names for tm_zone, kept for the life of the process
    const char* dst_name;
};

int cvctime(const char* name);
int rcvctime(const char* name);
int bt_settz(const char* name);
tz_entry* bt_findtz(const char* name);
// Broken-down local time in a buffer reused by the next call; null when no zone loads.
struct tm* cvclocaltime(const long* time);
struct tm* cvcsyslocaltime(const long* time, const char* name);
long cvcmaketime(int month, int day, int year, int hour, int minute, int second, long* out,
                 const char* name);
long nextday(long time, const char* name);
int y2m_2to4(int year);
int tz_list_add(LST2* list, const char* record);
void bt_free_list(LST2** list);
// Drops the zone list and the selection (a remote list replaces it); the next use loads.
void bt_drop_list();
tz_entry* bt_dup(const tz_entry* entry);
LST2* bt_dup_list(LST2* list);
void bt_dump(FILE* stream, const tz_entry* entry);
void bt_list_dump(FILE* stream, LST2* list);
