// Helpers of the pipeline tests: the stages from the block processor to the data writer
// running on one worker pool, jobs whose tasks sum blocks of cells through the real
// operators, and the frames the task manager's end of the job's socket receives.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aggcore/agjob.h"
#include "aggcore/agserverpool.h"
#include "aggengine/agblockprocessor.h"
#include "aggengine/agdatawriter.h"
#include "aggengine/agpostaggregation.h"
#include "aggengine/agtaskdispatcher.h"
#include "agenginesupport.h"
#include "kitext/stringcollection.h"

namespace agtest {

inline std::string sumColumn(const std::string& name, const std::string& value) {
    return "<COLUMN AggregationType=\"SUM\" Name=\"" + name +
           "\"><ACTION><GROUPBY>cell</GROUPBY><VALUE>" + value + "</VALUE></ACTION></COLUMN>";
}

// A definition of the task: output entity OUT, the given load filter value, sum columns
// named by `columns` (each sums drops), ORDER names when given.
inline CvAgDef* definition(int taskId, const std::vector<std::string>& columns,
                           const std::string& loadFilter = "",
                           const std::vector<std::string>& order = {}) {
    RWEStringCollection row;
    const std::string id = std::to_string(taskId);
    for (const char* item :
         {id.c_str(), "CELL", "def", "f.xml", "1800", "0", loadFilter.c_str(), "", "900", ""})
        row.insert(RWEString(item));
    auto* def = new CvAgDef(row);
    def->outEntity("OUT");
    for (const std::string& name : columns) {
        std::unique_ptr<CvAgColDef> c = column(sumColumn(name, "drops"));
        c->columnId(def->numColumns());
        def->addColumn(c.release());
    }
    for (const std::string& name : order) def->addColumnOrder(RWEString(name.c_str()));
    return def;
}

inline std::vector<CvAgColDef*> columnsOf(CvAgDef* def) {
    RWEOrdered all;
    def->getColumns(all);
    std::vector<CvAgColDef*> out;
    for (size_t i = 0; i < all.entries(); ++i) out.push_back(static_cast<CvAgColDef*>(all.at(i)));
    return out;
}

// A loaded block for the task: rows of (cell, drops).
inline CvAgBlockResult block(CvAgTask* task, const Rows& rows) {
    auto data = std::make_shared<Block>(Columns{{"cell", STRING}, {"drops", DOUBLE}}, rows);
    RWTime start(3280000000UL), end(3280000900UL);
    auto* b = new CvAgBlockDef(task, start, end);
    b->addTask(task);
    task->addExpectedResult(b->blockId());
    CvAgBlockResult r(new CvAgBlockResultBody(b, data->result.getGateway()));
    task->pushResult(r);
    for (CvAgColDef* c : columnsOf(task->aggrDef())) c->validateExpressions(data->data);
    return r;
}

// The stages from the block processor to the data writer, started and stopped in the
// host's order. With `fed` the writer reads `feed`, a queue the test fills (its thread is
// never started), and the tasks that finish post-aggregation stay in its dispatcher.
struct Pipeline {
    explicit Pipeline(int jobFileMode, int workers = 2, bool fed = false)
        : pool(workers, 1, 2), processor(pool), post(pool), taskDispatcher(post, postDispatcher),
          writer(fed ? feed : postDispatcher, jobFileMode) {}
    ~Pipeline() { stop(); }
    void start() {
        startUpstream();
        writer.startup();
    }
    // Every stage but the data writer.
    void startUpstream() {
        pool.startup();
        postDispatcher.startup();
        taskDispatcher.startup();
        started = true;
    }
    void stop() {
        if (!started) return;
        started = false;
        writer.shutdown();
        taskDispatcher.shutdown();
        postDispatcher.shutdown();
        pool.shutdown();
    }
    // Every (block, column) aggregation of the task queued and handed to the task dispatcher.
    void aggregate(CvAgTask* task, const std::vector<CvAgBlockResult>& blocks) {
        for (const CvAgBlockResult& b : blocks)
            for (CvAgColDef* c : columnsOf(task->aggrDef()))
                taskDispatcher.dispatch(processor.processBlock(task, c, b));
    }

    CvAgServerPool pool;
    CvAgBlockProcessor processor;
    CvAgPostAggregationProcessor post;
    CvAgPostAggregationDispatcher postDispatcher;
    CvAgPostAggregationDispatcher feed;
    CvAgTaskDispatcher taskDispatcher;
    CvAgDataWriter writer;
    bool started = false;
};

// One frame: the 8-byte header (type, three zero bytes, big-endian length) and the text.
struct Frame {
    int type = -1;
    std::string text;
};

// Reads exactly n bytes, waiting at most `millis` for each part; fewer at end of file.
inline std::string readExactly(int fd, size_t n, int millis) {
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, millis) <= 0) break;
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

// The next frame, type -1 when none came within `millis`.
inline Frame readFrame(int fd, int millis = 20000) {
    Frame f;
    const std::string header = readExactly(fd, 8, millis);
    if (header.size() < 8) return f;
    size_t length = 0;
    for (int i = 4; i < 8; ++i)
        length = length * 256 + static_cast<unsigned char>(header[static_cast<size_t>(i)]);
    f.text = readExactly(fd, length, millis);
    if (f.text.size() == length) f.type = static_cast<unsigned char>(header[0]);
    return f;
}

inline std::string status(int job, int task, const std::string& text, int exitCode) {
    return "<AGGREGATOR Job=\"" + std::to_string(job) + "\" Task=\"" + std::to_string(task) +
           "\">\n   <MSG Status=\"" + text + "\"\n        ExitCode=\"" + std::to_string(exitCode) +
           "\"/>\n</AGGREGATOR>";
}

inline size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace agtest
