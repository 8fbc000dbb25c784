// A British time locale keeps the day-first date form. Its own program, since the
// output formats are process-wide and never reset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kit/time.h"
#include "kitext/rwelocale.h"
#include "testing/scratch.h"

// glibc's newlocale keeps the LOCPATH list it builds for every lookup in an allocation it
// never frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

TEST(LocaleSnapshot, BritishSnapshotKeepsDayFirstDates) {
    const tvtest::ScratchDir scratch;
    const std::string dir = scratch.str();
    const std::string build =
        std::string("localedef -i en_GB -f UTF-8 ") + dir + "/en_GB.UTF-8 >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) {
        GTEST_SKIP() << "localedef cannot build en_GB.UTF-8 (Debian package locales)";
    }
    setenv("LOCPATH", dir.c_str(), 1);
    {
        RWELocaleSnapshot british("en_GB.UTF-8");
        EXPECT_EQ(RWLocale::global().timeLocaleName(), "en_GB.UTF-8");
        EXPECT_EQ(RWELocaleSnapshot::dateOutputFormat(), "%d/%m/%Y");
        std::tm tm{};
        tm.tm_year = 105;
        tm.tm_mon = 2;
        tm.tm_mday = 4;
        EXPECT_EQ(RWLocale::global().asString(&tm, 'x'), "04/03/05");
    }
    unsetenv("LOCPATH");
}
