// Oracle date formats ('MM/DD/RR HH24:MI' ...) read and written on the client, so that dates
// travel as texts in a session's format and no text reaches the server's own date parsing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace esql {

struct DateFields {
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class DateFormat {
  public:
    // Reads an Oracle format; false (format unusable) for an element it does not know.
    bool parse(std::string_view format);
    // A date text in this format; false for a text that does not fit it or a date that
    // does not exist. `currentYear` resolves YY (this century) and RR (Oracle's window).
    bool read(std::string_view text, int currentYear, DateFields& out) const;
    std::string write(const DateFields& d) const;

    enum class Item { Literal, Year4, Year2, RoundYear2, Month, MonthName, MonthFull, Day, Hour24,
                      Hour12, Minute, Second, Meridian };
    struct Element {
        Item item;
        std::string literal;
    };

  private:
    std::vector<Element> _elements;
};

// Oracle's RR: a two-digit year in the century that puts it nearest the current year
// (in 2000-2049: 00-49 are 20yy, 50-99 are 19yy).
int roundYear(int twoDigits, int currentYear);

// The server's ISO text ("YYYY-MM-DD[ HH:MI:SS[.ffffff]]") read, and a timestamp written
// in it.
bool readIso(std::string_view text, DateFields& out);
std::string writeIso(const DateFields& d);

// The local year now.
int currentYear();

}  // namespace esql
