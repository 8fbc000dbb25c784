// The database login file: its one line, the modes it needs and the texts it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dbext/dbconnect.h"
#include "kitext/exception.h"
#include "testing/scratch.h"

namespace {

std::string refusal(const std::string& path) {
    try {
        CvDBConnect login;
        login.read(path.c_str());
    } catch (const CvException& e) {
        return e.why();
    }
    return "";
}

TEST(CvDBConnect, ReadsUserAndSidAndNeverAPassword) {
    tvtest::ScratchDir dir;
    struct Case {
        const char* text;
        const char* user;
        const char* sid;
    } cases[] = {
        {"telvora@telvora_run", "telvora", "telvora_run"},
        {"# the run login\n\n  telvora@telvora_run  \n", "telvora", "telvora_run"},
        {"scott/tiger@prod\n", "scott", "prod"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("login", c.text);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        CvDBConnect login;
        login.read(path.c_str());
        EXPECT_EQ(login.username(), c.user) << c.text;
        EXPECT_EQ(login.sid(), c.sid) << c.text;
        EXPECT_EQ(login.password(), "") << c.text;
    }
}

TEST(CvDBConnect, RefusesFilesOthersMayReadAndTextsThatAreNoLogin) {
    tvtest::ScratchDir dir;
    const std::string open = dir.write("open", "telvora@telvora_run\n");
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    EXPECT_NE(refusal(open).find(open), std::string::npos);
    EXPECT_NE(refusal(open).find("group or others"), std::string::npos) << refusal(open);
    EXPECT_NE(refusal(dir.file("absent")).find(dir.file("absent")), std::string::npos);
    EXPECT_NE(refusal(dir.str()).find("not a regular file"), std::string::npos)
        << refusal(dir.str());
    for (const char* text : {"", "# only a comment\n", "telvora\n", "@sid\n", "user@\n",
                             "a@b\nc@d\n", "a@b@c\n", "te lvora@x\n"}) {
        const std::string path = dir.write("bad", text);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        const std::string why = refusal(path);
        EXPECT_NE(why.find(path), std::string::npos) << "[" << text << "] " << why;
    }
}

}  // namespace
