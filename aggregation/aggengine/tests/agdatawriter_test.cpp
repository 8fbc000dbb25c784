// The data writer and its result gateway files: tasks aggregated and post-aggregated by
// the real stages, handed to the writer one batch at a time; the files read back with the
// landed XML reader and with Python's xml.etree; the statuses read on the task manager's
// end of each job's socket pair. The writer's switches are named variables, set per test.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agpipelinesupport.h"
#include "tracelog/trace.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/peer.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 2008-05-01 10:00:00 UTC: 12:00 in the zone the tests set.
const RWTime kJobTime(3387088800UL);
const char* const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

void setSwitch(const char* name, const char* value) {
    CvEnvironment(name).putEnv(value);
}

// One job on its own socket pair.
struct Job {
    tvtest::Pair pair;
    CvAgJob* job;
    explicit Job(int id) : job(new CvAgJob(id, kJobTime)) { job->remoteClientFD(pair.releaseNear()); }
    CvAgTask* task(int id, CvAgDef* def) {
        auto* t = new CvAgTask(job, id);
        job->addTask(t);
        t->aggrDef(def);  // failed until the writer has written it, as in the pipeline
        return t;
    }
    agtest::Frame frame(int millis = 20000) { return agtest::readFrame(pair.far, millis); }
    // Frames until the job's final status (or none within the time).
    std::vector<std::string> untilJobStatus() {
        std::vector<std::string> out;
        for (;;) {
            agtest::Frame f = frame();
            if (f.type < 0) break;
            out.push_back(f.text);
            if (f.text.find("Status=\"Job ") != std::string::npos &&
                f.text.find("% complete") == std::string::npos)
                break;
        }
        return out;
    }
};

std::string finished(int job, int task) { return agtest::status(job, task, "Task Finished", 1); }
std::string failedTask(int job, int task) { return agtest::status(job, task, "Task Failed", 1); }

// A parsed document of a result file, as the landed reader gives it.
struct Document {
    std::string root, firstChild, jobId, dataset, separator;
    std::vector<std::string> schema;  // data member names of the first class
    std::vector<std::string> rows;    // object lines
};

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::vector<Document> readDocuments(const std::string& path) {
    const std::string text = tvtest::readText(path);
    std::vector<Document> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t next = text.find("\n<RESPONSE", at);
        const size_t end = next == std::string::npos ? text.size() : next + 1;
        const std::string doc = text.substr(at, end - at);
        EXPECT_EQ(doc.back(), '\n');
        RWEString error;
        std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(doc.c_str(), &error));
        EXPECT_TRUE(e) << error.data();
        if (!e) break;
        Document d;
        d.root = e->getNodeName().data();
        std::vector<CvXMLElement*> children;
        int index = 0;
        while (CvXMLElement* child = e->getElement(index)) children.push_back(child);
        if (children.size() > 0) {
            CvXMLElement* first = children[0];
            d.firstChild = first->getNodeName().data();
            d.jobId = trimmed(first->getCharacterDataString().data());
        }
        if (children.size() > 1) {
            CvXMLElement* set = children[1];
            d.dataset = set->getNodeName().data();
            d.separator = agtest::attribute(set, "Separator").data();
            if (CvXMLElement* schema = set->getNamedElement("SCHEMA"))
                if (CvXMLElement* cls = schema->getNamedElement("CLASS")) {
                    RWOrdered members = cls->getNamedElements("DATAMEMBER");
                    for (size_t i = 0; i < members.entries(); ++i)
                        d.schema.push_back(
                            agtest::attribute(static_cast<CvXMLElement*>(members.at(i)), "Name").data());
                }
            if (CvXMLElement* data = set->getNamedElement("DATA")) {
                RWOrdered objects = data->getNamedElements("OBJECT");
                for (size_t i = 0; i < objects.entries(); ++i)
                    d.rows.push_back(trimmed(
                        static_cast<CvXMLElement*>(objects.at(i))->getCharacterDataString().data()));
            }
        }
        out.push_back(d);
        at = end;
    }
    return out;
}

// What Python's xml.etree reads in the file (agresultreader.py's lines).
std::vector<std::string> pythonReads(const std::string& path, const std::vector<std::string>& options = {}) {
    const char* source = std::getenv("TELVORA_SOURCE_DIR");
    const std::string script =
        std::string(source ? source : ".") + "/aggregation/aggengine/tests/agresultreader.py";
    std::vector<std::string> args = {path};
    args.insert(args.end(), options.begin(), options.end());
    tvtest::PythonPeer peer(script, args);
    std::string output;
    EXPECT_EQ(peer.finish(30, &output), 0) << output;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < output.size()) {
        const size_t nl = output.find('\n', at);
        lines.push_back(output.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return lines;
}

std::vector<std::string> files(const tvtest::ScratchDir& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The task logs' working folder, a result folder named by CV_AG_RESULTGATEWAY_DIR and the
// zone, for the tests outside the fixture.
struct Site {
    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    tvtest::ScratchDir results;
    tvtest::TimeZone zone{kZone};
    Site() { setSwitch("CV_AG_RESULTGATEWAY_DIR", results.str().c_str()); }
    ~Site() { setSwitch("CV_AG_RESULTGATEWAY_DIR", nullptr); }
};

class Writer : public ::testing::Test {
  protected:
    void TearDown() override {
        pipeline.reset();
        for (const char* s : {"CV_AG_SORT_RESULTGATEWAY",
                              "CV_AG_COLUMN_TIME_TRACE", "CV_AG_DATAWRITER_TRACE"})
            setSwitch(s, nullptr);
    }
    agtest::Pipeline& start(int jobFileMode) {
        pipeline = std::make_unique<agtest::Pipeline>(jobFileMode, 2, true);
        pipeline->start();
        return *pipeline;
    }
    // Aggregates and post-aggregates each task over one block of the rows; the tasks as
    // they became ready (not yet given to the writer).
    std::vector<CvAgTask*> prepare(const std::vector<CvAgTask*>& tasks, const agtest::Rows& rows) {
        return prepare(tasks, std::vector<agtest::Rows>{rows});
    }
    // The same over one block per entry of `blocks`.
    std::vector<CvAgTask*> prepare(const std::vector<CvAgTask*>& tasks,
                                   const std::vector<agtest::Rows>& blocks) {
        for (CvAgTask* t : tasks) {
            std::vector<CvAgBlockResult> results;
            for (const agtest::Rows& b : blocks) results.push_back(agtest::block(t, b));
            pipeline->aggregate(t, results);
        }
        std::vector<CvAgTask*> ready;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (ready.size() < tasks.size() && Clock::now() < end) {
            if (CvAgTask* t = pipeline->postDispatcher.dequeueTask(0))
                ready.push_back(t);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(ready.size(), tasks.size());
        return ready;
    }
    void feed(CvAgTask* task) { pipeline->feed.enqueueTask(task); }
    std::string file(const std::string& name) const { return results.file(name); }
    bool exists(const std::string& name) const { return fs::exists(results.file(name)); }
    std::vector<std::string> files() const { return ::files(results); }

    Site site;
    const tvtest::ScratchDir& results = site.results;
    std::unique_ptr<agtest::Pipeline> pipeline;
    const agtest::Rows rows = {{"c3", "3"}, {"c1", "1"}, {"c2", "2"}, {"c1", "10"}};
};

TEST_F(Writer, JobFileHoldsEveryDocumentUntilTheLastTaskThenIsRenamed) {
    start(1);
    Job j(42);
    std::vector<CvAgTask*> tasks;
    for (int id : {1, 2, 3}) tasks.push_back(j.task(id, agtest::definition(id, {"Drops"})));
    std::vector<CvAgTask*> ready = prepare(tasks, rows);
    const std::string part = "42.20080501120000.aggr.part";
    for (size_t i = 0; i < ready.size(); ++i) {
        const int id = ready[i]->taskId();
        feed(ready[i]);
        EXPECT_EQ(j.frame().text, finished(42, id));
        if (i + 1 < ready.size()) {
            EXPECT_EQ(files(), std::vector<std::string>{part});
            EXPECT_EQ(readDocuments(file(part)).size(), i + 1);
        }
    }
    EXPECT_EQ(j.frame().text, agtest::status(42, 0, "Job Finished", 0));
    EXPECT_EQ(files(), std::vector<std::string>{"42.20080501120000.aggr"});
    const std::vector<Document> docs = readDocuments(file("42.20080501120000.aggr"));
    ASSERT_EQ(docs.size(), 3u);
    for (const Document& d : docs) {
        EXPECT_EQ(d.root, "RESPONSE");
        EXPECT_EQ(d.firstChild, "JOBID");
        EXPECT_EQ(d.jobId, "42");
        EXPECT_EQ(d.dataset, "DATASET");
        EXPECT_EQ(d.separator, "|");
        EXPECT_EQ(d.schema, (std::vector<std::string>{"Key", "TSTAMP", "Drops"}));
        EXPECT_EQ(d.rows.size(), 3u);
    }
    // Python reads the same documents and rows.
    std::vector<std::string> py = pythonReads(file("42.20080501120000.aggr"));
    ASSERT_FALSE(py.empty());
    EXPECT_EQ(py.back(), "END 3");
    size_t rowLines = 0;
    for (const std::string& line : py) {
        if (line.rfind("DOC ", 0) == 0) {
            EXPECT_EQ(line, "DOC RESPONSE JOBID=42 DATASET Separator=|");
        }
        if (line.rfind("SCHEMA ", 0) == 0) {
            EXPECT_EQ(line, "SCHEMA OUT Key TSTAMP Drops");
        }
        if (line.rfind("ROW OUT ", 0) == 0) {
            EXPECT_EQ(line.substr(8), docs[rowLines / 3].rows[rowLines % 3]);
            ++rowLines;
        }
    }
    EXPECT_EQ(rowLines, 9u);
}

// One run of a job over `rows`: the frames up to the job's final status.
struct JobRun {
    std::vector<std::string> frames;
    std::vector<std::string> logs;
};

// Rows of `cells` cells, cell i with i drops; the reference sum of a document's drops.
agtest::Rows cellRows(int cells) {
    agtest::Rows out;
    for (int i = 0; i < cells; ++i) out.push_back({"c" + std::to_string(i), std::to_string(i)});
    return out;
}

// Each document holds every cell once and the drops of the rows.
void expectWholeRuns(const std::string& path, const std::vector<std::string>& jobIds, int cells) {
    const std::vector<Document> docs = readDocuments(path);
    ASSERT_EQ(docs.size(), jobIds.size()) << path;
    for (size_t d = 0; d < docs.size(); ++d) {
        SCOPED_TRACE("document " + std::to_string(d));
        EXPECT_EQ(docs[d].jobId, jobIds[d]);
        std::vector<std::string> keys;
        double drops = 0;
        for (const std::string& row : docs[d].rows) {
            keys.push_back(row.substr(0, row.find('|')));
            drops += std::stod(row.substr(row.rfind('|') + 1));
        }
        std::sort(keys.begin(), keys.end());
        std::vector<std::string> expected;
        for (int i = 0; i < cells; ++i) expected.push_back("c" + std::to_string(i));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(drops, cells * (cells - 1) / 2.0);
    }
    const std::vector<std::string> py = pythonReads(path);
    ASSERT_FALSE(py.empty());
    EXPECT_EQ(py.back(), "END " + std::to_string(jobIds.size()));
}

// A document is in a result file whole or not at all: a writer killed part way (the torn
// tail it leaves), a full disk (the process's file size limit), a job file whose run was
// killed between two tasks. The next run's file parses and holds each run's rows once.
TEST_F(Writer, EveryFileParsesAfterACrashOrAFullDisk) {
    enum Before { Torn, FullDisk, StalePart };
    struct Case {
        const char* name;
        Before before;
        double cut;  // of the torn document, a fraction of its bytes
    };
    const int cells = 400;
    const agtest::Rows data = cellRows(cells);
    const std::string perTask = "7.20080501120000.aggr";
    const std::string jobFile = "42.20080501120000.aggr";
    int nextJob = 100;
    for (const Case& c : {Case{"killed in the head", Torn, 0.01}, Case{"killed in the rows", Torn, 0.6},
                          Case{"killed before the last line end", Torn, -1}, Case{"disk full", FullDisk, 0},
                          Case{"job file killed between tasks", StalePart, 0},
                          Case{"job file killed in its second task", StalePart, 0.5}}) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : files()) fs::remove(file(f));
        const bool jobMode = c.before == StalePart;
        start(jobMode ? 1 : 0);
        auto run = [&](int jobId, bool fail = false) {
            Job j(jobId);
            std::vector<CvAgTask*> tasks;
            for (int id : jobMode ? std::vector<int>{1, 2} : std::vector<int>{7})
                tasks.push_back(j.task(id, agtest::definition(id, {"Drops"})));
            JobRun r;
            for (CvAgTask* t : tasks) r.logs.push_back(t->logPath().data());
            std::vector<CvAgTask*> ready = prepare(tasks, data);
            for (CvAgTask* t : ready) feed(t);
            r.frames = j.untilJobStatus();
            EXPECT_EQ(r.frames.back(), agtest::status(jobId, 0, fail ? "Job Failed" : "Job Finished", 0));
            return r;
        };
        const int first = jobMode ? 42 : nextJob++;
        run(first);
        const std::string target = file(jobMode ? jobFile : perTask);
        const std::string whole = tvtest::readText(target);
        std::vector<std::string> ids;
        size_t torn = 0;
        if (c.before == Torn) {
            // What a second run killed part way leaves: the head of its document.
            const std::string doc = whole;
            torn = c.cut < 0 ? doc.size() - 1 : static_cast<size_t>(doc.size() * c.cut);
            tvtest::writeText(target, whole + doc.substr(0, torn));
            ids = {std::to_string(first)};
        } else if (c.before == FullDisk) {
            struct rlimit old {};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
            struct rlimit small = old;
            small.rlim_cur = whole.size() + 1000;
            auto* xfsz = std::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            const int failing = nextJob++;
            JobRun r = run(failing, true);
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, xfsz);
            EXPECT_EQ(r.frames[0], failedTask(failing, 7));
            EXPECT_EQ(tvtest::readText(target), whole);  // nothing of the failed document
            ids = {std::to_string(first)};
        } else {
            // The published file back under its temporary name: the first task's document,
            // and for a kill inside the second task the head of its document too.
            const size_t second = whole.find("\n<RESPONSE") + 1;
            const std::string stale =
                whole.substr(0, second) + whole.substr(second, static_cast<size_t>((whole.size() - second) * c.cut));
            fs::remove(target);
            tvtest::writeText(target + ".part", stale);
        }
        const int last = jobMode ? 42 : nextJob++;
        JobRun again = run(last);  // in job-file mode the re-run of the same job
        ids.push_back(std::to_string(last));
        if (jobMode) ids = {"42", "42"};
        EXPECT_EQ(files(), std::vector<std::string>{jobMode ? jobFile : perTask});
        expectWholeRuns(target, ids, cells);
        if (c.before == Torn) {
            EXPECT_EQ(agtest::count(tvtest::readText(again.logs[0]),
                                    "Cut " + std::to_string(torn) + " bytes of an incomplete document from the end of " +
                                        target),
                      1u);
        }
        pipeline.reset();
    }
}

// A link planted at a result file's name is never followed.
TEST_F(Writer, ALinkAtTheResultFileNameIsRefused) {
    start(0);
    tvtest::ScratchDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    tvtest::writeText(victim, "mine\n");
    fs::create_symlink(victim, file("7.20080501120000.aggr"));
    Job j(42);
    CvAgTask* t = j.task(7, agtest::definition(7, {"Drops"}));
    const std::string log = t->logPath().data();
    feed(prepare({t}, rows)[0]);
    EXPECT_EQ(j.frame().text, failedTask(42, 7));
    EXPECT_EQ(tvtest::readText(victim), "mine\n");
    EXPECT_EQ(agtest::count(tvtest::readText(log), "Unable to open file " + file("7.20080501120000.aggr") +
                                                       ": it is a symbolic link"),
              1u);
}

TEST_F(Writer, PerTaskFilesUnderTheirFinalNames) {
    start(0);
    Job j(42);
    CvAgTask* t = j.task(7, agtest::definition(7, {"Drops"}));
    feed(prepare({t}, rows)[0]);
    EXPECT_EQ(j.frame().text, finished(42, 7));
    EXPECT_EQ(j.frame().text, agtest::status(42, 0, "Job Finished", 0));
    EXPECT_EQ(files(), std::vector<std::string>{"7.20080501120000.aggr"});
    // A second run of the task appends a second document to the same file.
    Job again(42);
    CvAgTask* t2 = again.task(7, agtest::definition(7, {"Drops"}));
    feed(prepare({t2}, rows)[0]);
    EXPECT_EQ(again.frame().text, finished(42, 7));
    EXPECT_EQ(files(), std::vector<std::string>{"7.20080501120000.aggr"});
    const std::vector<Document> docs = readDocuments(file("7.20080501120000.aggr"));
    ASSERT_EQ(docs.size(), 2u);
    // A reader of the latest result takes the file's last document.
    std::vector<std::string> last = pythonReads(file("7.20080501120000.aggr"), {"--last"});
    std::vector<std::string> rowsRead;
    for (const std::string& line : last)
        if (line.rfind("ROW OUT ", 0) == 0) rowsRead.push_back(line.substr(8));
    EXPECT_EQ(last.back(), "END 1");
    EXPECT_EQ(rowsRead, docs[1].rows);
}

// Two load filter values in one job: each value's job file is published once no other
// task still in the job writes that name.
TEST_F(Writer, EachLoadFilterValuePublishesItsOwnJobFile) {
    start(1);
    Job j(42);
    CvAgTask* x1 = j.task(1, agtest::definition(1, {"Drops"}, "x"));
    CvAgTask* y = j.task(2, agtest::definition(2, {"Drops"}, "y"));
    CvAgTask* x2 = j.task(3, agtest::definition(3, {"Drops"}, "x"));
    std::vector<CvAgTask*> ready = prepare({x1, y, x2}, rows);
    (void)ready;
    feed(x1);
    EXPECT_EQ(j.frame().text, finished(42, 1));
    EXPECT_EQ(files(), std::vector<std::string>{"x.42.20080501120000.aggr.part"});
    feed(y);
    EXPECT_EQ(j.frame().text, finished(42, 2));
    EXPECT_EQ(files(), (std::vector<std::string>{"x.42.20080501120000.aggr.part",
                                                 "y.42.20080501120000.aggr"}));
    feed(x2);
    EXPECT_EQ(j.frame().text, finished(42, 3));
    EXPECT_EQ(j.frame().text, agtest::status(42, 0, "Job Finished", 0));
    EXPECT_EQ(files(), (std::vector<std::string>{"x.42.20080501120000.aggr",
                                                 "y.42.20080501120000.aggr"}));
    EXPECT_EQ(readDocuments(file("x.42.20080501120000.aggr")).size(), 2u);
}

TEST_F(Writer, OrderSectionAndSortedRows) {
    start(0);
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "package order");
        setSwitch("CV_AG_SORT_RESULTGATEWAY", sorted ? "1" : nullptr);
        Job j(sorted ? 2 : 1);
        const int id = sorted ? 8 : 7;
        CvAgTask* t = j.task(id, agtest::definition(id, {"A", "B", "C"}, "", {"B", "Z", "A"}));
        // c3 is made by the first block, c1 and c2 by the second: package order c3, c1, c2.
        feed(prepare({t}, std::vector<agtest::Rows>{{{"c3", "3"}}, {{"c1", "1"}, {"c2", "2"}, {"c1", "10"}}})[0]);
        EXPECT_EQ(j.frame().text, finished(sorted ? 2 : 1, id));
        const std::string name = std::to_string(id) + ".20080501120000.aggr";
        const std::vector<Document> docs = readDocuments(file(name));
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_EQ(docs[0].schema, (std::vector<std::string>{"Key", "TSTAMP", "B", "A"}));
        std::vector<std::string> keys;
        for (const std::string& row : docs[0].rows) {
            EXPECT_EQ(agtest::count(row, "|"), 3u) << row;
            keys.push_back(row.substr(0, row.find('|')));
        }
        EXPECT_EQ(keys, sorted ? (std::vector<std::string>{"c1", "c2", "c3"})
                               : (std::vector<std::string>{"c3", "c1", "c2"}));
        EXPECT_EQ(docs[0].rows[sorted ? 0 : 1].substr(0, 3), "c1|");
        const std::string c1 = docs[0].rows[sorted ? 0 : 1];
        EXPECT_EQ(c1.substr(c1.size() - 10), "|11.0|11.0") << c1;
        std::vector<std::string> py = pythonReads(file(name));
        std::vector<std::string> pyRows;
        for (const std::string& line : py) {
            if (line.rfind("SCHEMA ", 0) == 0) {
                EXPECT_EQ(line, "SCHEMA OUT Key TSTAMP B A");
            }
            if (line.rfind("ROW OUT ", 0) == 0) pyRows.push_back(line.substr(8));
        }
        EXPECT_EQ(pyRows, docs[0].rows);
    }
}

// Without an ORDER section the package's own columns print, in the package's order.
TEST_F(Writer, WithoutOrderSectionEveryColumnPrints) {
    start(0);
    Job j(1);
    CvAgTask* t = j.task(7, agtest::definition(7, {"C", "A"}));
    feed(prepare({t}, rows)[0]);
    EXPECT_EQ(j.frame().text, finished(1, 7));
    const std::vector<Document> docs = readDocuments(file("7.20080501120000.aggr"));
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].schema, (std::vector<std::string>{"Key", "TSTAMP", "C", "A"}));
}

TEST_F(Writer, ResultDirectoryUnderARegularFile) {
    tvtest::writeText(results.file("plain"), "x");
    setSwitch("CV_AG_RESULTGATEWAY_DIR", results.file("plain/sub").c_str());
    start(0);
    Job j(42);
    CvAgTask* t = j.task(7, agtest::definition(7, {"Drops"}));
    const std::string log = t->logPath().data();
    tvtest::CaptureStderr err;
    feed(prepare({t}, rows)[0]);
    EXPECT_EQ(j.frame().text, failedTask(42, 7));
    EXPECT_EQ(j.frame().text, agtest::status(42, 0, "Job Failed", 0));
    const std::string line = "Unable to open file " + results.file("plain/sub") + "/7.20080501120000.aggr";
    const std::string trace = err.take();
    EXPECT_NE(trace.find("CvAgGateway::dumpGateway()"), std::string::npos) << trace;
    EXPECT_EQ(agtest::count(trace, line), 1u) << trace;
    EXPECT_EQ(agtest::count(tvtest::readText(log), line), 1u);
}

// One task of a batch of three fails while it is written (its load filter value is no
// file name): the other two are written and finish, the failing one fails once.
TEST_F(Writer, AFailureWhileWritingFailsThatTaskOnly) {
    Job j(42);
    CvAgTask* a = j.task(1, agtest::definition(1, {"Drops"}));
    CvAgTask* bad = j.task(2, agtest::definition(2, {"Drops"}, "../escape"));
    CvAgTask* c = j.task(3, agtest::definition(3, {"Drops"}));
    pipeline = std::make_unique<agtest::Pipeline>(0, 2, true);
    pipeline->startUpstream();
    std::vector<CvAgTask*> ready = prepare({a, bad, c}, rows);
    (void)ready;
    const std::string badLog = bad->logPath().data();
    for (CvAgTask* t : {a, bad, c}) feed(t);  // one batch: the writer starts afterwards
    pipeline->writer.startup();
    std::vector<std::string> frames = j.untilJobStatus();
    EXPECT_EQ(frames, (std::vector<std::string>{finished(42, 1), failedTask(42, 2), finished(42, 3),
                                                agtest::status(42, 0, "Job Failed", 0)}));
    EXPECT_EQ(files(), (std::vector<std::string>{"1.20080501120000.aggr", "3.20080501120000.aggr"}));
    EXPECT_FALSE(fs::exists(results.path().parent_path() / "escape.2.20080501120000.aggr"));
    EXPECT_EQ(agtest::count(tvtest::readText(badLog),
                            "Load filter value not usable in a file name: ../escape"),
              1u);
}

// Values that are not one path component never reach a file name.
TEST_F(Writer, UnsafeLoadFilterValuesAreRefused) {
    start(1);
    CvAgDataWriter& writer = pipeline->writer;
    for (const char* value : {"..", ".", "a/b", "/etc", "../../x", "x/"}) {
        SCOPED_TRACE(value);
        Job j(5);
        CvAgTask* t = j.task(9, agtest::definition(9, {"Drops"}, value));
        EXPECT_THROW(writer.createDumpFilename(t, 1), CvException);
        EXPECT_THROW(writer.dumpGateway(t), CvException);
        writer.renameTempFile(t);  // silent: nothing of that name exists
        CvAgJob::removeAndDestroy(t);
        EXPECT_EQ(j.frame().text, failedTask(5, 9));  // never written: still failed
    }
    EXPECT_TRUE(files().empty());
    Job ok(5);
    CvAgTask* t = ok.task(9, agtest::definition(9, {"Drops"}, "cell..1"));
    EXPECT_EQ(std::string(writer.createDumpFilename(t, 1).data()),
              results.str() + "/cell..1.5.20080501120000.aggr.part");
    EXPECT_EQ(std::string(writer.createDumpFilename(t, 0).data()),
              results.str() + "/cell..1.9.20080501120000.aggr");
    CvAgJob::removeAndDestroy(t);
}

TEST_F(Writer, TasksThatFailedUpstreamWriteNothing) {
    start(0);
    Job j(42);
    CvAgTask* good = j.task(1, agtest::definition(1, {"Drops"}));
    CvAgTask* failed = j.task(2, agtest::definition(2, {"Drops"}));
    CvException e("load failed");
    failed->exception(e);
    std::vector<CvAgTask*> ready = prepare({good, failed}, rows);
    tvtest::CaptureStderr err;
    for (CvAgTask* t : ready) feed(t);
    std::vector<std::string> frames = j.untilJobStatus();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames.back(), agtest::status(42, 0, "Job Failed", 0));
    EXPECT_EQ(agtest::count(frames[0] + frames[1], "Task Failed"), 1u);
    EXPECT_EQ(agtest::count(frames[0] + frames[1], failedTask(42, 2)), 1u);
    EXPECT_EQ(files(), std::vector<std::string>{"1.20080501120000.aggr"});
    EXPECT_NE(err.take().find("Exception raised for Task 2. No data will be output for this task."),
              std::string::npos);
}

TEST_F(Writer, NoResultDirectoryWritesNoFile) {
    for (const char* dir : {"", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(dir ? "empty" : "unset");
        setSwitch("CV_AG_RESULTGATEWAY_DIR", dir);
        start(1);
        const int id = dir ? 42 : 43;
        Job j(id);
        CvAgTask* t = j.task(7, agtest::definition(7, {"Drops"}));
        const std::string log = t->logPath().data();
        feed(prepare({t}, rows)[0]);
        EXPECT_EQ(j.frame().text, finished(id, 7));
        EXPECT_EQ(j.frame().text, agtest::status(id, 0, "Job Finished", 0));
        EXPECT_TRUE(files().empty());
        EXPECT_EQ(agtest::count(tvtest::readText(log), "Writing out aggregated data"), 1u);
        EXPECT_EQ(agtest::count(tvtest::readText(log), "Dumped Gateway"), 0u);
    }
}

TEST_F(Writer, TimingsAndDeletion) {
    setSwitch("CV_AG_COLUMN_TIME_TRACE", "1");
    setSwitch("CV_AG_DATAWRITER_TRACE", "1");
    start(1);
    Job j(42);
    CvAgTask* t = j.task(7, agtest::definition(7, {"Drops", "Calls"}, "x"));
    std::vector<CvAgTask*> ready = prepare({t}, rows);
    agtest::columnsOf(t->aggrDef())[0]->addToProcessingTime(2.9);
    const std::string log = t->logPath().data();
    tvtest::CaptureStderr err;
    feed(ready[0]);
    EXPECT_EQ(j.frame().text, finished(42, 7));
    EXPECT_EQ(j.frame().text, agtest::status(42, 0, "Job Finished", 0));
    const std::string text = tvtest::readText(log);
    const std::string trace = err.take();
    EXPECT_EQ(agtest::count(text, "\tProcessing "), 2u) << text;
    EXPECT_EQ(agtest::count(text, "\tProcessing Drops took 2s\n"), 1u) << text;
    EXPECT_EQ(agtest::count(text, "Writing out aggregated data"), 1u);
    EXPECT_EQ(agtest::count(text, "Dumped Gateway to " + results.str() +
                                      "/x.42.20080501120000.aggr.part in 00:0"),
              1u)
        << text;
    EXPECT_EQ(agtest::count(text, "Deleting Task 7"), 1u);
    EXPECT_LT(text.find("to run (OUT)"), text.find("Deleting Task 7"));
    // Whole seconds print with the ".0" rule.
    const size_t took = text.find("Task 7 took ");
    ASSERT_NE(took, std::string::npos) << text;
    const std::string seconds = text.substr(took + 12, text.find("s to run (OUT)", took) - took - 12);
    EXPECT_EQ(seconds.substr(seconds.size() - 2), ".0") << seconds;
    EXPECT_EQ(agtest::count(trace, "Writing out aggregated data for task 7"), 1u) << trace;
    EXPECT_EQ(agtest::count(trace, "s to run (2008/05/01 12:00:00, x)"), 1u) << trace;
    EXPECT_EQ(agtest::count(trace, "Job 42 took "), 1u);
    EXPECT_EQ(agtest::count(text, "Job 42 took "), 0u);  // the job's line is trace only
}

}  // namespace

namespace {

// A block of the task whose load failed: the task carries the failure from then on.
CvAgBlockResult failedBlock(CvAgTask* task) {
    RWTime start(3280000000UL), end(3280000900UL);
    auto* b = new CvAgBlockDef(task, start, end);
    b->addTask(task);
    task->addExpectedResult(b->blockId());
    CvAgBlockResult r(new CvAgBlockResultBody(b, new CvException("load failed")));
    task->pushResult(r);
    return r;
}

// Ten jobs of ten tasks through every stage, a third of the tasks failed upstream, the
// result directory removed while the jobs are written: every task reports exactly once,
// every job ends exactly once, last, and nothing is left in any queue.
TEST(WriterReliability, TenJobsAndTheDirectoryRemovedHalfway) {
    Site site;
    const tvtest::ScratchDir& results = site.results;
    agtest::Pipeline p(1, 3);
    p.start();
    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<std::vector<int>> failedIds(10);
    for (int j = 0; j < 10; ++j) {
        jobs.push_back(std::make_unique<Job>(j + 1));
        std::vector<CvAgTask*> tasks;
        for (int k = 0; k < 10; ++k) {
            const int id = (j + 1) * 100 + k;
            tasks.push_back(jobs.back()->task(id, agtest::definition(id, {"A", "B"}, k % 2 ? "x" : "")));
        }
        for (int k = 0; k < 10; ++k) {
            CvAgTask* t = tasks[static_cast<size_t>(k)];
            if ((j * 10 + k) % 3 == 0) {
                failedIds[static_cast<size_t>(j)].push_back(t->taskId());
                p.aggregate(t, {failedBlock(t), agtest::block(t, {{"c1", "1"}})});
            } else {
                p.aggregate(t, {agtest::block(t, {{"c1", "1"}, {"c2", "2"}})});
            }
        }
    }
    std::vector<std::vector<std::string>> frames(10);
    frames[0] = jobs[0]->untilJobStatus();
    // The writer may add a file between remove_all's listing and its rmdir: try again.
    std::error_code removeError;
    for (int attempt = 0; attempt < 1000; ++attempt)
        if (fs::remove_all(results.path(), removeError), !removeError) break;
    ASSERT_FALSE(removeError) << removeError.message();
    for (size_t j = 1; j < 10; ++j) frames[j] = jobs[j]->untilJobStatus();
    for (size_t j = 0; j < 10; ++j) {
        SCOPED_TRACE("job " + std::to_string(j + 1));
        const int id = static_cast<int>(j) + 1;
        ASSERT_EQ(frames[j].size(), 11u);
        EXPECT_NE(frames[j].back().find("Job=\"" + std::to_string(id) + "\" Task=\"0\""), std::string::npos);
        EXPECT_EQ(agtest::count(frames[j].back(), "Status=\"Job F"), 1u);
        EXPECT_EQ(jobs[j]->frame(2000).type, -1);  // nothing after it: the job closed its end
        for (int k = 0; k < 10; ++k) {
            const int task = id * 100 + k;
            size_t seen = 0;
            for (const std::string& f : frames[j])
                if (f == finished(id, task) || f == failedTask(id, task)) ++seen;
            EXPECT_EQ(seen, 1u) << task;
        }
        for (int task : failedIds[j]) {
            size_t failures = 0;
            for (const std::string& f : frames[j]) failures += f == failedTask(id, task);
            EXPECT_EQ(failures, 1u) << task;
        }
    }
    EXPECT_EQ(p.postDispatcher.dequeueTask(0), nullptr);
    EXPECT_EQ(std::string(p.pool.statusMessage().data()), "(DL<W:0, A:0> AG<W:0, A:0> PA<W:0, A:0>)");
    p.stop();
}

// The task manager's end closed before anything is sent: the writer still writes and
// destroys everything (a write to the closed socket raises no SIGPIPE) and goes on.
TEST(WriterReliability, PeerClosedEarly) {
    Site site;
    const tvtest::ScratchDir& results = site.results;
    agtest::Pipeline p(0, 2);
    p.start();
    auto gone = std::make_unique<Job>(1);
    gone->pair.closeFar();
    std::vector<std::string> logs;
    for (int id : {1, 2, 3}) {
        CvAgTask* t = gone->task(id, agtest::definition(id, {"A"}));
        logs.push_back(t->logPath().data());
        p.aggregate(t, {agtest::block(t, {{"c1", "1"}})});
    }
    Job after(2);
    CvAgTask* t = after.task(9, agtest::definition(9, {"A"}));
    // Queued after the first job's tasks: its statuses come once those are destroyed.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        bool all = true;
        for (const std::string& log : logs) all = all && tvtest::readText(log).find("Deleting Task") != std::string::npos;
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    p.aggregate(t, {agtest::block(t, {{"c1", "1"}})});
    EXPECT_EQ(after.untilJobStatus(), (std::vector<std::string>{finished(2, 9), agtest::status(2, 0, "Job Finished", 0)}));
    for (const std::string& log : logs) EXPECT_EQ(agtest::count(tvtest::readText(log), "Deleting Task"), 1u);
    EXPECT_EQ(files(results), (std::vector<std::string>{"1.20080501120000.aggr", "2.20080501120000.aggr",
                                                        "3.20080501120000.aggr", "9.20080501120000.aggr"}));
    p.stop();
}

}  // namespace

namespace {

// The writer streams the objects' elements; the document must be byte for byte what the
// gateway printer's XML target and CvXMLio::writeToString give for the whole tree.
TEST(WriterDocument, StreamedBytesAreThoseOfTheWholeTree) {
    Site site;
    CvAgPostAggregationDispatcher queue;
    CvAgDataWriter writer(queue, 0);
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "no objects" : "objects");
        Job j(empty ? 2 : 1);
        CvAgTask* t = j.task(7, agtest::definition(7, {"A", "B"}));
        CvGatewayHandle gateway = t->resultGateway();
        auto* out = dynamic_cast<CvAgPackage*>(gateway.findPackage("OUT"));
        ASSERT_NE(out, nullptr);
        if (!empty) {
            const char* keys[] = {"a]]>b", "ctl\x01x", "cr\rx", "<&\"'>", "", "nl\nx", "hi\xe9", "]]]]>>"};
            int n = 0;
            for (const char* key : keys) {
                CvObjectBody* o = out->findObject(key)->object();
                if (n % 3 != 1) out->column("A")->setUnknownType(o->rowRef(), RWEString(n * 1.5));
                out->column("B")->setUnknownType(o->rowRef(), RWEString(n));
                ++n;
            }
            CvPackage* extra = gateway.addPackage("EXTRA");
            extra->addAttributeColumn("Name", STRING);
            CvObjectBody* o = extra->createManagedObject();
            extra->column("Name")->setUnknownType(o->rowRef(), "x|y");
            gateway.addPackage("NONE")->addAttributeColumn("Name", STRING);
        }
        CvXMLPrinterTarget target('|');
        CvGatewayPrinter printer(target, static_cast<CvGatewayPrinter::Content>(3));
        printer.print(gateway.gateway());
        std::unique_ptr<CvXMLElement> response(target.writeAsElement(1));
        auto* id = new CvXMLElement(response.get(), "JOBID");
        response->insertAt(0, id);
        id->appendText(RWEString(j.job->jobId()));
        const std::string expected = std::string(CvXMLio::writeToString(response.get()).data()) + "\n";
        ASSERT_TRUE(writer.dumpGateway(t));
        const std::string name = writer.createDumpFilename(t, 0).data();
        EXPECT_EQ(tvtest::readText(name), expected);
        EXPECT_EQ(agtest::count(expected, "<OBJECT"), empty ? 0u : 9u);
        std::filesystem::remove(name);
        CvAgJob::removeAndDestroy(t);
    }
}

}  // namespace
