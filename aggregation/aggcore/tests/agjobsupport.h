// Helpers of the job and task tests: a column kind without actions, definitions of n
// columns, and the frames the task manager's end of a socket pair receives.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aggcore/agdef.h"
#include "kitext/stringcollection.h"

namespace agtest {

class PlainColumn : public CvAgColDef {
  public:
    CvAgActionDef* createAction() override { return nullptr; }
    CvAgColDef* clone() override { return new PlainColumn; }
    CvValue getNullReplacement(RWEString) override { return CvValue(); }
};

inline CvAgDef* definition(int taskId, int columns, int ordered = 0) {
    RWEStringCollection row;
    const std::string id = std::to_string(taskId);
    for (const char* item : {id.c_str(), "CELL", "def", "f.xml", "3600", "5", "", "", "900", ""})
        row.insert(RWEString(item));
    auto* def = new CvAgDef(row);
    def->outEntity("OUT");
    for (int i = 0; i < columns; ++i) {
        class Ordered : public PlainColumn {
          public:
            int orderedDataRequired() override { return 1; }
        };
        CvAgColDef* c = ordered ? new Ordered : new PlainColumn;
        c->name(RWEString(("col" + std::to_string(i + 1)).c_str()));
        def->addColumn(c);
    }
    return def;
}

// Reads exactly n bytes, waiting at most 5 s for each part; fewer at end of file.
inline std::string readExactly(int fd, size_t n) {
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

struct Frame {
    std::string header;
    std::string payload;
};

// One frame: the 8-byte header (type 4, three zero bytes, big-endian length) and payload.
inline Frame readFrame(int fd) {
    Frame f;
    f.header = readExactly(fd, 8);
    if (f.header.size() < 8) return f;
    size_t length = 0;
    for (int i = 4; i < 8; ++i)
        length = length * 256 + static_cast<unsigned char>(f.header[static_cast<size_t>(i)]);
    f.payload = readExactly(fd, length);
    return f;
}

inline std::string status(int job, int task, const std::string& text, int exitCode) {
    return "<AGGREGATOR Job=\"" + std::to_string(job) + "\" Task=\"" + std::to_string(task) +
           "\">\n   <MSG Status=\"" + text + "\"\n        ExitCode=\"" + std::to_string(exitCode) +
           "\"/>\n</AGGREGATOR>";
}

// True when the peer has closed: end of file within 5 s.
inline bool endOfFile(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
}

}  // namespace agtest
