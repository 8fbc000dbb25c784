// The runs the stand-in commander recorded (tests/standin.cpp): each its argument vector.
#pragma once

#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> recordedRuns(const std::string& path) {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "<") runs.emplace_back();
        else if (line != ">" && !runs.empty()) runs.back().push_back(line);
    }
    return runs;
}
