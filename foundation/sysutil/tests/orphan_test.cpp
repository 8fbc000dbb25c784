#include "sysutil/orphan.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The adopter every program's orphan check uses, from CV_ZONE_INIT_PID as written.
TEST(OrphanTest, AdopterReadsTheZoneInitLikeAtoiWithinInt) {
    const struct {
        const char* value;  // nullptr: unset
        pid_t adopter;
    } cases[] = {{nullptr, 1},          {"", 1},           {"4711", 4711},   {" 12", 12},
                 {"12abc", 12},         {"abc", 0},        {"-5", -5},       {"+7", 7},
                 {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("CV_ZONE_INIT_PID", c.value, 1);
        else
            ::unsetenv("CV_ZONE_INIT_PID");
        EXPECT_EQ(orphanAdopter(), c.adopter) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("CV_ZONE_INIT_PID");
}

// A process sees its parent as alive, and once the parent has ended (it is adopted by a
// sub-reaper or init) as ended. The grandchild reports both through a pipe.
TEST(OrphanTest, ParentHasEndedOnceTheParentIsGone) {
    int result[2], seen[2];
    ASSERT_EQ(::pipe(result), 0);
    ASSERT_EQ(::pipe(seen), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        ::close(result[0]);
        const pid_t start = ::getpid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) ::_exit(2);
        if (grandchild == 0) {
            ::close(seen[0]);
            char answer[2] = {parentHasEnded(start, 1) ? 'y' : 'n', '?'};
            (void)::write(result[1], answer, 1);
            // The middle process ends once this byte arrives.
            (void)::write(seen[1], answer, 1);
            for (int i = 0; i < 30000 && ::getppid() == start; ++i) ::usleep(1000);
            answer[1] = parentHasEnded(start, 1) ? 'y' : 'n';
            (void)::write(result[1], answer + 1, 1);
            ::_exit(0);
        }
        ::close(result[1]);
        ::close(seen[1]);
        char byte;
        (void)::read(seen[0], &byte, 1);
        ::_exit(0);
    }
    ::close(result[1]);
    ::close(seen[0]);
    ::close(seen[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(middle, &status, 0), middle);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string answers;
    char byte;
    while (::read(result[0], &byte, 1) == 1) answers += byte;
    ::close(result[0]);
    EXPECT_EQ(answers, "ny");
}

}  // namespace
