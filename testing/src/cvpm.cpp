#include "testing/cvpm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "testing/scratch.h"
#include "testing/socket.h"

namespace tvtest {

const char* FakeCvpm::script() {
    return TELVORA_FAKE_CVPM;
}

FakeCvpm::FakeCvpm(const std::vector<std::string>& args) : PythonPeer(script(), args) {
    _port = awaitPort();
    EXPECT_FALSE(_port.empty()) << rest();
}

std::vector<CvpmFrame> FakeCvpm::frames(std::string* output) {
    std::string out;
    EXPECT_EQ(finish(60, &out), 0) << out;
    EXPECT_NE(out.find("END"), std::string::npos) << out;
    std::vector<CvpmFrame> result;
    std::istringstream lines(out);
    for (std::string word; lines >> word;) {
        if (word != "FRAME") continue;
        CvpmFrame f{};
        std::string json;
        lines >> f.at;
        std::getline(lines, json);
        f.text = unjson(json);
        result.push_back(f);
    }
    if (output) *output = out;
    return result;
}

std::string FakeCvpm::next(int seconds) {
    const std::string line = readLine(seconds);
    if (line.rfind("FRAME ", 0) != 0) return line;
    return unjson(line.substr(line.find(' ', 6)));
}

std::vector<std::string> FakeCvpm::pushing(const std::vector<std::string>& steps) {
    std::vector<std::string> args;
    for (const std::string& step : steps) {
        args.push_back("--push");
        args.push_back(step);
    }
    return args;
}

std::string FakeCvpm::unjson(const std::string& line) {
    const size_t open = line.find('"');
    std::string text;
    if (open == std::string::npos) return text;
    for (size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
            text += line[i];
            continue;
        }
        if (++i >= line.size()) break;
        const char c = line[i];
        if (c == 'n')
            text += '\n';
        else if (c == 't')
            text += '\t';
        else if (c == 'r')
            text += '\r';
        else if (c == 'u') {
            // Four hex digits; what is not one ends the number.
            unsigned code = 0;
            const char* digits = line.data() + i + 1;
            std::from_chars(digits, digits + std::min<size_t>(4, line.size() - i - 1), code, 16);
            text += static_cast<char>(code);
            i += 4;
        } else
            text += c;
    }
    return text;
}

RealCvpm::RealCvpm(const std::string& cvpm, const std::string& folder) : _folder(folder) {
    _port = [] {
        const DeadPort reserved;
        return reserved.text();
    }();
    std::vector<std::string> args{"/usr/bin/env"};
    for (const char* name : {"FX_DS_PORT", "ZANDOR_HOME", "PM_LOGS", "RG_LOGS", "TASKLOG", "DBSID", "DBUSER"})
        args.push_back(std::string(name) + "=" + folder);
    for (const std::string& a : {std::string("RS_DS_PORT="), std::string("FX_ENABLE_PROBE="), cvpm,
                                 std::string("-service"), _port, std::string("-l"), folder + "/pm"})
        args.push_back(a);
    _child = std::make_unique<Child>(args);
    EXPECT_TRUE(eventually([&] { return log().find("listening for clients on: ") != std::string::npos; })) << log();
}

std::string RealCvpm::log() const {
    for (const auto& e : std::filesystem::directory_iterator(_folder))
        if (e.path().filename().string().rfind("pm.", 0) == 0) return readText(e.path().string());
    return std::string();
}

}  // namespace tvtest
