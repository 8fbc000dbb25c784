#include "reportsupport/reportfilesubstitutions.h"

#include <utility>

ReportFileSubstitutions::ReportFileSubstitutions(RWEString id, RWEString user, RWTime time)
    : _time(time), _id(std::move(id)), _user(std::move(user)) {}

ReportFileSubstitutions::~ReportFileSubstitutions() = default;

RWEString ReportFileSubstitutions::filename(RWEString pattern) const {
    const RWZone& zone = RWZone::local();
    RWDate yesterday(_time, zone);
    --yesterday;
    auto part = [&](const char* format) { return RWEString(_time.asString(format, zone).data()); };
    // Later placeholders are searched in the text that earlier ones left, values included;
    // $YYYY goes before $YY and $HH24 before $HH so that neither takes the other's text.
    const std::pair<const char*, RWEString> steps[] = {
        {"$YESTERDAY", RWEString(yesterday.asString("%Y-%m-%d").data())},
        {"$YYYY", part("%Y")},
        {"$YY", part("%y")},
        {"$MM", part("%m")},
        {"$DD", part("%d")},
        {"$HH24", part("%H")},
        {"$HH", part("%H")},
        {"$MI", part("%M")},
        {"$SS", part("%S")},
        {"$ID", _id},
        {"$USER", _user},
    };
    for (const auto& [placeholder, value] : steps) {
        const size_t at = pattern.index(placeholder);
        if (at != RW_NPOS) pattern.replace(at, std::char_traits<char>::length(placeholder), value);
    }
    return pattern;
}
