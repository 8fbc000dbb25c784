// Helpers of the scope tests: a pinned local zone, local times, a recording SQL runner.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "kit/time.h"
#include "kitext/rwelocale.h"
#include "kitext/tokenizer.h"
#include "reportdefs/sqlrunner.h"

namespace scopetest {

// The scopes work in local time: every test program runs under one fixed zone.
inline const bool zonePinned = [] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

inline RWTime at(unsigned y, unsigned m, unsigned d, unsigned h = 0, unsigned min = 0) {
    return RWTime(RWDate(d, m, y), h, min);
}

inline std::string text(const RWTime& t) { return t.asString("%Y-%m-%d %H:%M").data(); }

class RecordingRunner : public SQLRunner {
  public:
    void executeSQL(RWEString sql) override { statements.emplace_back(sql.data()); }
    std::vector<std::string> statements;
};

// Restores the configured first day of the week after a test changed it.
class StartOfWeek {
  public:
    explicit StartOfWeek(int day) : _saved(RWEDate::startOfWeek()) { RWEDate::setStartOfWeek(day); }
    ~StartOfWeek() { RWEDate::setStartOfWeek(_saved); }

  private:
    int _saved;
};

inline CvStringTokenizer fields(const char* text) { return CvStringTokenizer(text, '|', 0, '|'); }

}  // namespace scopetest
