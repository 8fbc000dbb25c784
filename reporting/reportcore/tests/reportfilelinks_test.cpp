// Every report output refuses a symbolic link at its spool path (one made in the spool
// folder after the path was checked): the default report file, the matrix's tab-separated
// and XML files, the UDR spool file and the confidence report's spool file. The link's
// target keeps its text and the writer reports the failure; a plain path is written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "enginefixture.h"
#include "reportcore/confidencereport.h"
#include "reportcore/reportstore.h"
#include "reportctl/reportcontrol.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "trafficgrid/trafficmatrix.h"

namespace {

using tvtest::messageOf;

struct Output {
    const char* name;
    // Writes the output to the path; the failure it reports (a thrown text, or "0" for a
    // zero answer), empty when it wrote the file.
    std::function<std::string(const std::string& path)> write;
};

struct Writers {
    tvtest::SinkCapture log;
    enginetest::Options options{"12"};
    enginetest::Engine engine{log, options, 0, nullptr};
    enginetest::Def* def = nullptr;
    Writers() { def = &engine.define(log); }

    std::string defaultFile(const std::string& path) {
        ReportControl control(".", log, *def, 20);
        return writeReportDataFile(control, path.c_str(), log) ? "" : "0";
    }
    static std::string matrix(const std::string& path, bool xml) {
        const CvTrafficMatrix m("Cell", 24);
        return messageOf(
            [&] {
                if (xml)
                    m.writeXMLToFile(path.c_str());
                else
                    m.writeToFile(path.c_str(), nullptr, 1, 1);
            },
            "");
    }
    std::string udr(const std::string& path) {
        // The file is opened first; without entity clusters the run then ends.
        const std::string thrown = messageOf([&] { engine.writeUDRReport(path.c_str()); });
        return thrown == "ReportEngine::writeUDRReport(): no entity clusters" ? "" : thrown;
    }
    std::string confidence(const std::string& path) {
        options.spool = path.c_str();
        ReportControl control(".", log, *def, 20);
        ConfidenceReport report(&control, &engine, def, log, nullptr);
        return report.outputReport(log) ? "" : "0";
    }
};

TEST(ReportFileLinks, NoOutputFollowsALinkAtItsSpoolPath) {
    Writers w;
    const Output outputs[] = {
        {"default", [&](const std::string& p) { return w.defaultFile(p); }},
        {"matrix tab-separated", [&](const std::string& p) { return Writers::matrix(p, false); }},
        {"matrix XML", [&](const std::string& p) { return Writers::matrix(p, true); }},
        {"UDR", [&](const std::string& p) { return w.udr(p); }},
        {"confidence", [&](const std::string& p) { return w.confidence(p); }},
    };
    for (const Output& o : outputs) {
        tvtest::ScratchDir dir;
        const std::string target = dir.write("target", "the link's target\n");
        const std::string link = dir.file("report.out");
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << o.name;
        const std::string failure = o.write(link);
        EXPECT_FALSE(failure.empty()) << o.name << ": no failure reported";
        if (failure != "0") {
            EXPECT_NE(failure.find(link), std::string::npos) << o.name << ": " << failure;
        }
        EXPECT_EQ(tvtest::readText(target), "the link's target\n") << o.name;
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0) << o.name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << o.name;

        // A plain path: written, with mode 0644 under the mask.
        const std::string plain = dir.file("plain.out");
        const mode_t mask = ::umask(022);
        EXPECT_EQ(o.write(plain), "") << o.name;
        ::umask(mask);
        ASSERT_EQ(::stat(plain.c_str(), &st), 0) << o.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << o.name;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << o.name;
    }
}

}  // namespace
