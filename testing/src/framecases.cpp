#include "testing/framecases.h"

#include <sstream>

#include "testing/peer.h"
#include "testing/scratch.h"

namespace tvtest {

std::vector<std::vector<std::string>> runFrameCases(int port, const std::vector<FrameCase>& cases,
                                                    int seconds) {
    ScratchDir dir;
    std::string json = "[";
    int file = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        if (i) json += ",";
        json += "{\"name\":\"c";
        json += std::to_string(i);
        json += "\",\"frames\":[";
        for (size_t j = 0; j < cases[i].frames.size(); ++j) {
            const FrameCase::Frame& f = cases[i].frames[j];
            const std::string path = dir.write(std::to_string(file++) + ".frame", f.payload);
            if (j) json += ",";
            json += "[";
            json += std::to_string(f.kind);
            json += ",\"";
            json += path;
            json += "\",";
            json += f.compress ? "true]" : "false]";
        }
        json += "]}";
    }
    json += "]";
    PythonPeer peer(TELVORA_FRAME_CASES, {std::to_string(port), json});
    std::string output;
    peer.finish(seconds, &output);
    std::vector<std::vector<std::string>> byCase(cases.size());
    std::istringstream lines(output);
    bool done = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "DONE") done = true;
        if (line.size() < 2 || line[0] != 'c') continue;
        const size_t blank = line.find(' ');
        const size_t index = std::stoul(line.substr(1, blank - 1));
        if (blank != std::string::npos && index < byCase.size())
            byCase[index].push_back(line.substr(blank + 1));
    }
    if (!done) return {};
    return byCase;
}

std::string repeated(const std::string& unit, size_t count) {
    std::string text;
    text.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
}

std::vector<RefusedCommand> refusedCommands(const std::string& root, const std::string& job,
                                            const std::string& entityTasks) {
    const std::string open = "<" + root + ">";
    const std::string close = "</JOB></" + root + ">";
    const std::string unparsable = open + job + std::string(1000000, 'a');
    const std::string large = open + std::string(20 << 20, 'a');
    const std::string cut =
        unparsable.substr(0, 2048) + "... (" + std::to_string(unparsable.size()) + " bytes)\n";
    const std::string bomb = "<!DOCTYPE " + root + " [<!ENTITY t \"" + entityTasks + "\">]>" +
                             open + job + "&t;" + close;
    return {
        {{"large", {{4, large}}},
         "Unable to read client command: Frame of " + std::to_string(large.size()) +
             " bytes exceeds the limit of 1048576 bytes\n"},
        {{"unparsable", {{4, unparsable}}}, "\n" + cut},
        {{"nodes", {{4, open + job + repeated("<TASK/>", 100000) + close}}},
         "Invalid XML encountered while reading command.\nmore than 100000 nodes at line 1\n"},
        {{"doctype", {{4, bomb}}},
         "Invalid XML encountered while reading command.\n"
         "document type declarations are not accepted at line 1\n"},
    };
}

}  // namespace tvtest
