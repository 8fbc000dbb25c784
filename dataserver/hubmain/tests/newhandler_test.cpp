// The out-of-memory handler in forked children: the status, the texts, the file (mode
// 0644, never through a symbolic link), and the handler without a reserve.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hubmain/dataservermain.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `body` in a forked child inside `dir` with standard output and error in files.
template <class Body>
Outcome inChild(const tvtest::ScratchDir& dir, Body body) {
    const std::string out = dir.file("child.out"), err = dir.file("child.err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.str().c_str()) != 0) _exit(100);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        body();
        _exit(101);
    }
    Outcome result;
    const int w = tvtest::reapChild(pid);
    if (WIFEXITED(w)) result.status = WEXITSTATUS(w);
    result.out = tvtest::readText(out);
    result.err = tvtest::readText(err);
    return result;
}

TEST(OutOfMemoryHandler, WithTheReserveItWritesTheTextAndTheFileAndEndsWith255) {
    tvtest::ScratchDir dir;
    const Outcome o = inChild(dir, [] {
        set_cv_new_handler();
        cv_new_handler();
    });
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.err, "Critical Error: Out of memory.\n");
    const std::string file = dir.file("Telvora_Out_Of_Memory");
    EXPECT_EQ(tvtest::readText(file), "Critical Error: Out of memory.\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(OutOfMemoryHandler, ASymbolicLinkOfTheFileNameLeavesItsTargetUntouched) {
    tvtest::ScratchDir dir;
    dir.write("target", "kept\n");
    std::filesystem::create_symlink(dir.file("target"), dir.file("Telvora_Out_Of_Memory"));
    const Outcome o = inChild(dir, [] {
        set_cv_new_handler();
        cv_new_handler();
    });
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.err, "Critical Error: Out of memory.\n");
    EXPECT_EQ(tvtest::readText(dir.file("target")), "kept\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("Telvora_Out_Of_Memory")));
}

TEST(OutOfMemoryHandler, WithoutAReserveTheFatalTextOnStandardOutput) {
    tvtest::ScratchDir dir;
    const Outcome o = inChild(dir, [] { cv_new_handler(); });
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, "Fatal Error: Out of Memory\n\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("Telvora_Out_Of_Memory")));
}

// The sanitizers' allocator reports a too-large request itself instead of failing it.
#if !defined(__SANITIZE_ADDRESS__)
TEST(OutOfMemoryHandler, AFailedAllocationEndsInTheHandler) {
    tvtest::ScratchDir dir;
    const Outcome o = inChild(dir, [] {
        set_cv_new_handler();
        // Far beyond any address space: operator new calls the handler.
        volatile size_t huge = static_cast<size_t>(1) << 62;
        char* p = static_cast<char*>(::operator new(huge));
        ::operator delete(p);
    });
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.err, "Critical Error: Out of memory.\n");
}
#endif

}  // namespace
