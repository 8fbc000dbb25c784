// One channel block of the LAF channel reports: seven lines built in memory, one column per
// record, written together with an empty line after them. What differs between the three
// record types (the analog test and where the DCA cell comes from) is a small policy:
//   bool analog(const Record&) const;   // satCode shown, else dvcc
//   RWEString dca(const Record&);       // asked only for a record whose channels agree
#pragma once

#include <algorithm>
#include <array>
#include <ostream>
#include <string>

#include "kitext/rwestring.h"

class ChannelBlock {
  public:
    explicit ChannelBlock(const RWEString& label)
        : _lines{std::string(label.data(), label.length()), "SAT/DVCC Code", "Transmit Ant",
                 "Radio Type", "Radio Status", "DCA Active", "MPC"} {}

    // A record whose channel differs from its check channel shows "...." and empty cells.
    template <class Record, class Policy>
    void add(const Record& record, Policy& policy) {
        for (std::string& line : _lines) line += '\t';
        ++_records;
        if (static_cast<int>(record.checkChannel) != record.channel) {
            _lines[0] += "....";
            return;
        }
        _lines[0] += std::to_string(record.channel);
        _lines[1] += std::to_string(policy.analog(record) ? record.satCode : record.dvcc);
        _lines[2] += std::to_string(record.transmitAntenna);
        append(3, record.radioType);
        append(4, record.radioStatus);
        append(5, policy.dca(record));
        _lines[6] += std::to_string(record.mpc);
    }

    int records() const { return _records; }

    // The seven lines and an empty line, flushed.
    void write(std::ostream& os) const {
        for (const std::string& line : _lines) os << line << '\n';
        os << '\n';
        os.flush();
    }

  private:
    void append(size_t line, const RWEString& text) { _lines[line].append(text.data(), text.length()); }

    std::array<std::string, 7> _lines;
    int _records = 0;
};

// The control values of a report's blocks: NumIndCols is 1 plus the largest block (a block
// without records does not count), NumIndRows the lines written from line 9 on.
struct ChannelBlockTally {
    int columns = 0;
    int lines = 0;
    void count(const ChannelBlock& block, int blockLines) {
        if (block.records() > 0) columns = std::max(columns, block.records() + 1);
        lines += blockLines;
    }
};
