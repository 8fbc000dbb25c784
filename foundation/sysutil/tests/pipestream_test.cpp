#include "sysutil/pipestream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

TEST(PipeStreamTest, ReadsACommandsOutputAsAStream) {
    PipeIFStream in("echo one; echo two");
    ASSERT_TRUE(in.good());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(std::getline(in, line));
    EXPECT_EQ(in.good(), 0);
    const int status = in.close();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PipeStreamTest, CloseGivesTheWaitStatusOnce) {
    PipeStream p("exit 3", "r");
    EXPECT_EQ(p.good(), 1);
    ASSERT_NE(p.stream(), nullptr);
    EXPECT_EQ(::fcntl(::fileno(p.stream()), F_GETFD), -1) << "no FILE descriptor of its own";
    const int status = p.close();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_EQ(p.close(), 0);
    EXPECT_EQ(p.good(), 0);
    EXPECT_EQ(p.stream(), nullptr);
}

TEST(PipeStreamTest, BadModeOpensNothing) {
    PipeStream p("true", "x");
    EXPECT_EQ(p.good(), 0);
    EXPECT_EQ(p.close(), 0);
    PipeIFStream in("");
    std::string line;
    EXPECT_FALSE(std::getline(in, line));
}

TEST(PipeStreamTest, WritingToACommandThatStoppedReadingFailsWithEpipe) {
    PipeStream p("exit 0", "w");
    ASSERT_EQ(p.good(), 1);
    const std::string block(1 << 16, 'x');
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i)
        failed = std::fwrite(block.data(), 1, block.size(), p.stream()) != block.size() ||
                 std::fflush(p.stream()) != 0;
    EXPECT_TRUE(failed);
    EXPECT_EQ(errno, EPIPE);
    const int status = p.close();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the process's disposition is untouched";
}

namespace {
struct ExposedPipe : PipeStream {
    using PipeStream::PipeStream;
    int fd() const { return descriptor(); }
};
}  // namespace

TEST(PipeStreamTest, LaterCommandsDoNotInheritThePipe) {
    ExposedPipe writer("cat >/dev/null", "w");
    ASSERT_GE(writer.fd(), 0);
    EXPECT_EQ(::fcntl(writer.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    const std::string probe = "/proc/self/fd/" + std::to_string(writer.fd());
    PipeIFStream check(("if [ -e " + probe + " ]; then echo open; else echo closed; fi").c_str());
    std::string answer;
    std::getline(check, answer);
    EXPECT_EQ(answer, "closed");
    EXPECT_TRUE(WIFEXITED(writer.close()));
}

TEST(PipeStreamTest, HandlepipeMakesBrokenPipesAnError) {
    handlepipe();
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    EXPECT_EQ(::write(p[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(p[1]);
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}
