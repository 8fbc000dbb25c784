// Report data streams and transactions over real files: creation, emptying, links not
// followed, descriptors not inherited, closing by transactions, failed closes and writes
// (a full disk through the disk-full child).
#include "cfgauditbase/reportdatastream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "testing/program.h"
#include "testing/scratch.h"
#include "vendortestsupport/diskfullchild.h"

namespace {

using tvtest::readText;

TEST(ReportDataStream, OpensCreatesOrEmptiesAndNeverFollowsALink) {
    tvtest::ScratchDir dir;
    const std::string existing = dir.write("old", "earlier contents\n");
    {
        ReportDataStream s("Old", existing.c_str());
        EXPECT_EQ(s.isValid(), 1);
        EXPECT_EQ(readText(existing), "");  // emptied at construction
        s.stream() << "new\n";
    }
    EXPECT_EQ(readText(existing), "new\n");  // destruction closes and keeps the file

    const std::string created = dir.file("fresh");
    {
        ReportDataStream s("Fresh", created.c_str());
        EXPECT_EQ(s.isValid(), 1);
        EXPECT_EQ(s.tag(), "Fresh");
        EXPECT_EQ(s.filename(), created.c_str());
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(created));

    // A link planted under the name is refused, its target untouched.
    const std::string target = dir.write("target", "keep\n");
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ReportDataStream viaLink("Link", link.c_str());
    EXPECT_EQ(viaLink.isValid(), 0);
    EXPECT_EQ(readText(target), "keep\n");

    for (const std::string& bad : {std::string("/nonexistent/CVPx"), dir.str()}) {
        ReportDataStream s("Bad", bad.c_str());  // never throws
        EXPECT_EQ(s.isValid(), 0) << bad;
        s.stream() << "lost";
        s.close();
        EXPECT_EQ(s.isValid(), 0);
    }
}

TEST(ReportDataStream, ChildrenDoNotInheritTheDescriptor) {
    tvtest::ScratchDir dir;
    const std::string name = dir.file("CVPopen");
    ReportDataStream s("Open", name.c_str());
    ASSERT_EQ(s.isValid(), 1);
    const tvtest::ProgramRun run = tvtest::runProgram({"/bin/ls", "-l", "/proc/self/fd/"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find(name), std::string::npos) << run.out;
}

TEST(ReportDataStream, SecondCloseFailsAndLeavesTheFile) {
    tvtest::ScratchDir dir;
    const std::string name = dir.file("CVPtwice");
    ReportDataStream s("Twice", name.c_str());
    s.stream() << "line 1\nline 2\n";
    s.close();
    EXPECT_EQ(s.isValid(), 1);  // a good close leaves the state good
    EXPECT_EQ(readText(name), "line 1\nline 2\n");
    s.close();
    EXPECT_EQ(s.isValid(), 0);
    EXPECT_EQ(readText(name), "line 1\nline 2\n");
}

TEST(ReportTransaction, ClosesItsStreamsCompleteAndKeepsThem) {
    tvtest::ScratchDir dir;
    ReportDataStream a("A", dir.file("a").c_str());
    ReportDataStream b("B", dir.file("b").c_str());
    { ReportTransaction empty(nullptr); }  // holds nothing: no effect
    a.stream() << "alpha\n";
    b.stream() << "beta\n";
    EXPECT_EQ(readText(dir.file("a")), "");  // still buffered
    {
        ReportTransaction t(nullptr);
        t.add(&a);
        t.add(&b);
        EXPECT_EQ(t.streams().entries(), 2u);
    }
    EXPECT_EQ(readText(dir.file("a")), "alpha\n");
    EXPECT_EQ(readText(dir.file("b")), "beta\n");
    EXPECT_EQ(a.tag(), "A");
    EXPECT_EQ(a.filename(), dir.file("a").c_str());
    EXPECT_EQ(a.isValid(), 1);
    a.stream() << "late\n" << std::flush;
    EXPECT_EQ(a.isValid(), 0);  // a closed stream takes nothing more
    EXPECT_EQ(readText(dir.file("a")), "alpha\n");
}

TEST(ReportDataStream, AFullDiskShowsAsAnInvalidStream) {
    tvtest::ScratchDir dir;
    const std::string written = dir.file("written");
    const std::string closed = dir.file("closed");
    const tvtest::DiskFullRun run = tvtest::runWithFileSizeLimit(4096, [&] {
        std::string report;
        ReportDataStream w("W", written.c_str());
        w.stream() << std::string(20000, 'x') << std::flush;
        report += "flushed " + std::to_string(w.isValid()) + ";";
        ReportDataStream c("C", closed.c_str());
        // Short lines stay in the buffer (a long write goes straight to the file).
        for (int i = 0; i < 50; ++i) c.stream() << std::string(99, 'y') << '\n';
        report += "before close " + std::to_string(c.isValid()) + ";";
        {
            ReportTransaction t(nullptr);
            t.add(&c);
        }
        report += "closed " + std::to_string(c.isValid());
        return report;
    });
    ASSERT_EQ(run.status, 0) << run.report;
    EXPECT_EQ(run.report, "flushed 0;before close 1;closed 0");
    EXPECT_LE(std::filesystem::file_size(written), 4096u);
}

}  // namespace
