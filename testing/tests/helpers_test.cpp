// The shared test helpers themselves: they must clean up, bound every wait and keep
// whole lines, or every test above them goes wrong in ways hard to see.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <iostream>
#include <thread>

#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "tracelog/trace.h"

using namespace tvtest;

TEST(ScratchDir, RemovedWithWhatATestLockedAway) {
    std::filesystem::path kept;
    {
        ScratchDir dir;
        kept = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(kept));
        std::filesystem::create_directories(dir.path() / "a" / "b");
        EXPECT_EQ(readText(dir.write("a/b/f.txt", "x\0y\n")), "x\0y\n");
        ::chmod((dir.path() / "a" / "b").c_str(), 0);
        ::chmod((dir.path() / "a").c_str(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ScratchDir, EnterWorksInsideAndComesBack) {
    const auto before = std::filesystem::current_path();
    {
        ScratchDir dir(ScratchDir::Enter);
        EXPECT_EQ(std::filesystem::current_path(), dir.path());
        writeText("here.txt", "1");
        EXPECT_EQ(readText(dir.file("here.txt")), "1");
    }
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_EQ(readText("/nonexistent/file"), "");
}

TEST(RunProgram, DrainsBothStreamsBeyondAPipeful) {
    // 200 kB on standard error before anything on standard output: a runner that reads
    // one stream to its end first would wait for ever.
    const ProgramRun r = runProgram(
        {"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\0' e >&2; echo out; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err.size(), 200000u);
}

TEST(RunProgram, InputMergingAndSignals) {
    ProgramOptions withInput;
    withInput.input = std::string(100000, 'i') + "\n";
    EXPECT_EQ(runProgram({"/usr/bin/wc", "-c"}, withInput).out, "100001\n");

    ProgramOptions merged;
    merged.mergeErr = true;
    const ProgramRun m = runProgram({"/bin/sh", "-c", "echo a; echo b >&2; echo c"}, merged);
    EXPECT_EQ(m.out, "a\nb\nc\n");
    EXPECT_EQ(m.err, "");

    const ProgramRun killed = runProgram({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(killed.status, -1);
    EXPECT_EQ(killed.signal, SIGTERM);

    ProgramRun missing;
    EXPECT_NONFATAL_FAILURE(missing = runProgram({"/nonexistent/program"}), "cannot start");
    EXPECT_FALSE(missing.started);
}

TEST(RunProgram, KillsAChildPastItsLimit) {
    ProgramOptions brief;
    brief.limitMillis = 300;
    // The child keeps its output open and never ends; so does one that closed it.
    for (const char* script : {"echo started; exec sleep 60", "exec sleep 60 >&- 2>&-"}) {
        const ProgramRun r = runProgram({"/bin/sh", "-c", script}, brief);
        EXPECT_TRUE(r.timedOut) << script;
        EXPECT_EQ(r.status, -1) << script;
        EXPECT_EQ(r.signal, SIGKILL) << script;
    }
}

TEST(Child, LinesMarkersAndStop) {
    Child c({"/bin/sh", "-c", "echo one; echo two; echo MARK rest; exec sleep 60"});
    ASSERT_TRUE(c.running());
    EXPECT_EQ(c.readLine(10), "one");
    EXPECT_TRUE(c.awaitText("MARK", 10));
    EXPECT_EQ(c.readLine(10), " rest");
    EXPECT_EQ(c.readLine(0), "");
    EXPECT_EQ(c.stop(), -1);  // ended by a signal
    EXPECT_TRUE(WIFSIGNALED(c.waitStatus()));
    EXPECT_FALSE(c.running());

    Child done({"/bin/sh", "-c", "echo bye; exit 4"});
    std::string out;
    EXPECT_EQ(done.finish(10, &out), 4);
    EXPECT_EQ(out, "bye\n");
}

TEST(PythonPeer, ReportsItsPortAndEnds) {
    ScratchDir dir;
    const std::string script = dir.write("peer.py",
                                         "import socket, sys\n"
                                         "s = socket.socket()\n"
                                         "s.bind(('127.0.0.1', 0))\n"
                                         "s.listen(1)\n"
                                         "print('PORT', s.getsockname()[1], flush=True)\n"
                                         "print(sys.argv[1])\n");
    PythonPeer peer(script, {"hello"});
    const std::string port = peer.awaitPort();
    EXPECT_GT(std::stoi(port.empty() ? "0" : port), 0);
    std::string out;
    EXPECT_EQ(peer.finish(30, &out), 0);
    EXPECT_EQ(out, "hello\n");
}

TEST(Eventually, TrueAsSoonAsItHoldsFalseAfterTheBound) {
    int calls = 0;
    EXPECT_TRUE(eventually([&] { return ++calls == 3; }));
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(eventually([] { return false; }, 20));
}

TEST(EnvVar, SetsAndRestores) {
    ::setenv("TELVORA_HELPER_PROBE", "old", 1);
    {
        EnvVar v("TELVORA_HELPER_PROBE", std::nullopt);
        EXPECT_EQ(std::getenv("TELVORA_HELPER_PROBE"), nullptr);
        EnvVar w("TELVORA_HELPER_PROBE", "new");
        EXPECT_STREQ(std::getenv("TELVORA_HELPER_PROBE"), "new");
    }
    EXPECT_STREQ(std::getenv("TELVORA_HELPER_PROBE"), "old");
    ::unsetenv("TELVORA_HELPER_PROBE");
}

// A test that needs another local user: it runs a program as that user, or skips.
TEST(OtherUser, RunsAProgramAsThatUser) {
    if (!canRunAsOtherUser()) GTEST_SKIP() << "running a program as another user needs root";
    const ProgramRun run = runProgram(asOtherUser({"/usr/bin/id", "-u"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::to_string(kOtherUid) + "\n");
}

// The test above, run where that user cannot read the checkout: it skips, and says so
// as CTest's skip rule reads it (GoogleTest's skip mark); under TELVORA_OTHER_USER_REQUIRED=1, as CI
// runs, it fails instead.
TEST(OtherUser, SkipsWithoutThatUserAndFailsWhenRequired) {
    ScratchDir hidden;
    hidden.write("CMakeLists.txt", "");
    ASSERT_EQ(::chmod(hidden.path().c_str(), 0700), 0);
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::string self(exe, static_cast<size_t>(n));
    for (const bool required : {false, true}) {
        SCOPED_TRACE(required ? "required" : "not required");
        EnvVar source("TELVORA_SOURCE_DIR", hidden.path().string());
        EnvVar require("TELVORA_OTHER_USER_REQUIRED", required ? std::optional<std::string>("1") : std::nullopt);
        ProgramOptions options;
        options.mergeErr = true;
        const ProgramRun run = runProgram({self, "--gtest_filter=OtherUser.RunsAProgramAsThatUser"}, options);
        // The child's output as this test shows it: CTest takes a test whose output holds
        // GoogleTest's skip mark for skipped, whatever its status, so this test never
        // writes the mark, not even in a failure's message.
        const std::string mark = std::string("[  SKIPPED") + " ]";
        std::string shown = run.out;
        for (size_t at = 0; (at = shown.find(mark, at)) != std::string::npos;) shown.replace(at, mark.size(), "(skip)");
        const bool skipped = run.out.find(mark + " OtherUser.RunsAProgramAsThatUser") != std::string::npos;
        const bool failed = run.out.find("[  FAILED  ] OtherUser.RunsAProgramAsThatUser") != std::string::npos;
        if (required) {
            EXPECT_NE(run.status, 0) << shown;
            EXPECT_TRUE(failed) << shown;
            EXPECT_EQ(run.out.find(mark), std::string::npos) << shown;
            EXPECT_NE(run.out.find("TELVORA_OTHER_USER_REQUIRED=1"), std::string::npos) << shown;
        } else {
            EXPECT_EQ(run.status, 0) << shown;
            EXPECT_TRUE(skipped) << shown;
            EXPECT_FALSE(failed) << shown;
        }
    }
}

TEST(DescriptorCapture, TakesWhatIsWrittenToTheDescriptor) {
    ScratchDir dir;
    {
        DescriptorCapture c(2, dir.file("err"));
        std::cerr << "stream ";
        std::fputs("stdio ", stderr);
        (void)!::write(2, "raw\n", 4);
    }
    EXPECT_EQ(readText(dir.file("err")), "stream stdio raw\n");
}

TEST(StreamCapture, StreamsAndTraceLines) {
    CaptureStdout out;
    std::string err;
    {
        CaptureStderr capture;
        std::cerr << "to cerr\n";
        std::clog << "to clog\n";
        CvTraceStatic::output("Fn()", "a trace line");
        err = capture.text();
        EXPECT_EQ(capture.take(), err);
        std::cerr << "later\n";
        EXPECT_EQ(capture.text(), "later\n");
    }
    std::cout << "to cout\n";
    EXPECT_EQ(out.text(), "to cout\n");
    EXPECT_EQ(err.rfind("to cerr\nto clog\n", 0), 0u) << err;
    EXPECT_NE(err.find("a trace line\n"), std::string::npos) << err;
}

TEST(StreamCapture, AReplaceableSinkAndWholeLinesFromThreads) {
    std::stringbuf sink;
    {
        StreamCapture capture(StreamCapture::Err, &sink);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i)
                    CvTraceStatic::output(nullptr, ("thread " + std::to_string(t)).c_str());
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(capture.text(), "");  // all went to the sink
    }
    std::istringstream lines(sink.str());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_NE(line.find("|thread "), std::string::npos) << line;
    EXPECT_EQ(count, 800);
}

TEST(FakeClock, MovesOnlyWhenTold) {
    {
        FakeClock clock(2004, 3, 7, 14, 5, 9);
        EXPECT_EQ(RWTime().posix(), RWTime(RWDate(7, 3, 2004), 14, 5, 9).posix());
        clock.advance(61);
        EXPECT_EQ(RWTime().posix(), RWTime(RWDate(7, 3, 2004), 14, 6, 10).posix());
        clock.set(2024, 1, 1, 0, 0, 0, 500000);
        EXPECT_EQ(FakeClock::micros() % 1000000, 500000);
    }
    EXPECT_GT(RWTime().posix(), RWTime(RWDate(1, 1, 2025), 0, 0, 0).posix());
}
