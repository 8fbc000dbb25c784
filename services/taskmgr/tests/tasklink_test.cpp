// The task manager's reading of what task programs and task sets give it: status lines,
// the hand-off request, service addresses, mail recipients and the job-end mail body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "taskmgr/taskmanager.h"
#include "taskmgr/taskqueue.h"

namespace {

TEST(TaskLink, StatusLinesSplitIntoTaskCodeAndTheRestOfTheLine) {
    struct Case {
        const char* line;
        bool parsed;
        int task, code;
        const char* text;
    };
    const std::vector<Case> cases{
        {"5|40|a|b|c", true, 5, 40, "a|b|c"},
        {"abc|def", true, 0, 0, ""},
        {"7|12|", true, 7, 12, ""},
        {"7|12", true, 7, 12, ""},
        {"||5|7|t", true, 5, 7, "7|t"},
        {"-1|1003|ECHO ECHo ECho Echo echo", true, -1, 1003, "ECHO ECHo ECho Echo echo"},
        {"|", false, 0, 0, ""},
        {"42", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        int task = 0, code = 0;
        RWEString text;
        EXPECT_EQ(TaskManager::parseStatusLine(c.line, task, code, text), c.parsed) << c.line;
        if (!c.parsed) continue;
        EXPECT_EQ(task, c.task) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
        EXPECT_EQ(text.str(), c.text) << c.line;
    }
}

TEST(TaskLink, TheHandOffRequestKeepsItsBlanks) {
    EXPECT_EQ(TaskManager::handOffRequest(TaskMessage(8, 11, 12, 13, 0, 14)).str(),
              "<CVTM MessageCode=\"0\"> <TASK Type=\"8\" Id=\"13\"/> <SCHEDULE Id=\"11\" "
              "SchedFK =\"14\"/> <JOB Id =\"12\"/> </CVTM>");
}

TEST(TaskLink, OnlyServiceAtHostWithoutSlashesIsAServiceAddress) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"4711@127.0.0.1", true}, {"cvsvc@host.example", true}, {"/opt/a@b/bin/p", false},
        {"a@b/p", false},         {"@host", false},             {"svc@", false},
        {"runproc", false},       {"a b@c", false},
    };
    for (const auto& [text, address] : cases)
        EXPECT_EQ(TaskManager::isServiceAddress(text), address) << text;
}

TEST(TaskLink, RecipientsArePlainAddressesSplitAtBlanksAndCommas) {
    std::vector<RWEString> accepted, rejected;
    TaskManager::mailRecipients("ops@example.com, a.b+c_d-e@x.y,,-opt@x  "
                                "x@y@z noat \"q\"@x;rm",
                                accepted, rejected);
    std::vector<std::string> a, r;
    for (const RWEString& s : accepted) a.push_back(s.str());
    for (const RWEString& s : rejected) r.push_back(s.str());
    EXPECT_EQ(a, (std::vector<std::string>{"ops@example.com", "a.b+c_d-e@x.y"}));
    EXPECT_EQ(r, (std::vector<std::string>{"-opt@x", "x@y@z", "noat", "\"q\"@x;rm"}));
}

TEST(TaskLink, TheMailBodyIsTheJobLineAndTheBanner) {
    const std::string rule(40, '=');
    EXPECT_EQ(TaskManager::mailBody(12, 768, "2026-12-28 04:00:00").str(),
              "Job (12) finished at \"2026-12-28 04:00:00\" returning exit code: 768.\n\n" + rule +
                  "\n" + std::string(20, ' ') + "FAILED\n" + rule + "\n.\n");
    EXPECT_EQ(TaskManager::mailBody(3, 0, "t").str(),
              "Job (3) finished at \"t\" returning exit code: 0.\n\n" + rule + "\n" +
                  std::string(18, ' ') + "SUCCESSFUL\n" + rule + "\n.\n");
}

}  // namespace
