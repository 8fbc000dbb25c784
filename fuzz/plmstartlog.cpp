// The log a PLM start is confirmed from: the input is cut at the first NUL byte into the
// expected start lines (one a line, at most eight) and the log text. The count never
// exceeds the expected lines nor the log's lines; the stop script and the short stop
// script are the blocks and commands of the same confirmed entries, in list order; and
// every confirmed line ends a log line that holds the task's start text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "qsxstudy/plmdef.h"
#include "quietlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz::split(fuzz::text(data, size), '\0', 2);
    const std::string log = parts.size() > 1 ? parts[1] : std::string();
    std::vector<RWEString> expected;
    {
        std::istringstream lines(parts.empty() ? std::string() : parts[0]);
        std::string line;
        while (expected.size() < 8 && std::getline(lines, line)) expected.emplace_back(line.data(), line.size());
    }
    fuzz::QuietLog quiet;
    PLMDef def("17", quiet);
    for (size_t i = 0; i < expected.size(); ++i) {
        def.stopBlocks().emplace_back(("b" + std::to_string(i) + ";").c_str());
        def.stopCommands().emplace_back(("c" + std::to_string(i) + ";").c_str());
    }
    std::istringstream in(log);
    const int count = def.confirmStarts(in, expected);
    size_t logLines = 0;
    for (char c : log) logLines += c == '\n';
    fuzz::check(count >= 0 && static_cast<size_t>(count) <= expected.size(), "count beyond the expected lines");
    fuzz::check(static_cast<size_t>(count) <= logLines + 1, "count beyond the log's lines");
    // Read the confirmed indices back from the stop script: increasing, as many as the
    // count, the same in both scripts.
    const std::string blocks(def.stopScript().data(), def.stopScript().length());
    const std::string commands(def.shortStopScript().data(), def.shortStopScript().length());
    std::string expectedCommands;
    size_t at = 0;
    int seen = 0;
    long last = -1;
    while (at < blocks.size()) {
        fuzz::check(blocks[at] == 'b', "stop script holds something else");
        const size_t end = blocks.find(';', at);
        fuzz::check(end != std::string::npos, "stop script cut");
        const long index = std::stol(blocks.substr(at + 1, end - at - 1));
        fuzz::check(index > last, "confirmed entries out of list order");
        const std::string wanted(expected[static_cast<size_t>(index)].data(), expected[static_cast<size_t>(index)].length());
        fuzz::check(log.find(wanted) != std::string::npos, "confirmed without a log line");
        expectedCommands += "c" + std::to_string(index) + ";";
        last = index;
        ++seen;
        at = end + 1;
    }
    fuzz::check(seen == count, "stop script and count differ");
    fuzz::check(commands == expectedCommands, "short stop script differs from the stop script");
    return 0;
}
