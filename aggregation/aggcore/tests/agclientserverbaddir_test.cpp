// Runs with CV_AG_LOG_DIR=notadir/sub (read at load): a command whose task log cannot be
// opened fails its job after the job took the connection: the client reads "Job Failed"
// once and then the end of the connection, which is closed once; descriptors the process
// opens meanwhile stay open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agclientserversupport.h"

namespace {

TEST(CommandPortBadLogDir, JobFailedOnceAndTheConnectionClosedOnce) {
    agtest::CommandServer s;
    std::vector<int> opened;
    for (int round = 0; round < 3; ++round) {
        const auto clients =
            s.run({"send:<AGGREGATOR><JOB Id=\"42\"><TASK Id=\"1\"/></JOB></AGGREGATOR>",
                   "send:<AGGREGATOR><JOB Id=\"43\"><TASK Id=\"2\"/></JOB></AGGREGATOR>"});
        ASSERT_EQ(clients.size(), 2u);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(
                clients[static_cast<size_t>(i)],
                (std::vector<std::string>{agtest::statusLine(42 + i, 0, "Job Failed", 0), "EOF"}));
        // The numbers the failed connections had are free again: taken here, they must stay
        // ours while the server goes on serving.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        opened.push_back(fds[0]);
        opened.push_back(fds[1]);
    }
    EXPECT_TRUE(s.seen().empty());
    for (int fd : opened) {
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << fd;
        ::close(fd);
    }
}

}  // namespace
