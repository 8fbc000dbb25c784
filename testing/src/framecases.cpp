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

}  // namespace tvtest
