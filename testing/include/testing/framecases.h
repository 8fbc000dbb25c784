// Frames sent by testing/frame_cases.py, a new connection for each case, their payloads
// written to scratch files first: what a server makes of frames too large or too rich for
// it, and of the client that comes after them.
#pragma once

#include <string>
#include <vector>

namespace tvtest {

struct FrameCase {
    struct Frame {
        int kind;
        std::string payload;
        bool compress = false;  // sent zlib-compressed
    };
    std::string name;
    std::vector<Frame> frames;
};

// The cases run one after the other against the loopback port: what the peer printed of
// each, by case in order ("FRAME KIND TEXT" per frame the server sent, line ends as \n,
// then "CLOSED" or "OPEN"); empty when the peer did not finish within `seconds`.
std::vector<std::vector<std::string>> runFrameCases(int port, const std::vector<FrameCase>& cases,
                                                    int seconds = 600);

// `unit` `count` times.
std::string repeated(const std::string& unit, size_t count);

// A case that a job command server (the aggregator's, the alarm engine's) refuses, with
// what its trace then shows.
struct RefusedCommand {
    FrameCase frames;
    std::string traced;
};
// The commands such a server refuses, each on a connection of its own: a frame of more
// than 1 MiB, an unparsable text of about 1 MB (traced cut to its first 2 KB), more than
// 100,000 nodes and a document type declaration. `root` is the command's element, `job`
// the JOB start tag, `entityTasks` the markup that the declared entity would expand to.
std::vector<RefusedCommand> refusedCommands(const std::string& root, const std::string& job,
                                            const std::string& entityTasks);

}  // namespace tvtest
