#include "qsxstudy/stopcommand.h"

#include <memory>

#include "kit/collections.h"
#include "kitext/tokenizer.h"

StopCommand::StopCommand(CvTokenizer& row) : RWCollectableString(row.next()) {
    taskId = row.next();
    ompHostName = row.next();
    command = row.next();
    ompConnection = row.next();
}

StopCommand::StopCommand(const RWEString& id, const RWEString& taskIdText, const RWEString& host,
                         const RWEString& commandText, const RWEString& connection)
    : RWCollectableString(id), taskId(taskIdText), ompHostName(host), command(commandText),
      ompConnection(connection) {}

StopCommand::~StopCommand() = default;

StopCommandReader::StopCommandReader(RWCollection& target) : _target(target) {}

StopCommandReader::~StopCommandReader() = default;

RWEString StopCommandReader::sql() {
    return "select distinct a.id, a.task_id, b.omphostname, a.command , b.OMPCONNECTION from "
           "qsx_stopcommands a, qsx_faf b where a.OMP_HOSTNAME = b.OMPHOSTNAME and a.isexpired = 'Y'";
}

void StopCommandReader::addObject(const RWEString&, const RWEString&, CvTokenizer& row) {
    auto command = std::make_unique<StopCommand>(row);
    _target.insert(command.get());
    command.release();
}

namespace {

// Reads the fixed pieces and fields of a stop command from left to right.
class Cursor {
  public:
    explicit Cursor(const std::string& text) : _text(text) {}

    bool literal(const char* piece) {
        const std::string p(piece);
        if (_text.compare(_at, p.size(), p) != 0) return false;
        _at += p.size();
        return true;
    }
    // One or more decimal digits.
    bool digits() {
        const size_t from = _at;
        while (_at < _text.size() && _text[_at] >= '0' && _text[_at] <= '9') ++_at;
        return _at > from;
    }
    // 1 to 15, without leading zeros.
    bool mode() {
        const size_t from = _at;
        if (!digits()) return false;
        const std::string n = _text.substr(from, _at - from);
        if (n[0] == '0' || n.size() > 2) return false;
        const int value = std::stoi(n);
        return value >= 1 && value <= 15;
    }
    // An optional " -x " + digits; false only when the option is there without digits.
    bool optional(const char* option) {
        if (!literal(option)) return true;
        return digits();
    }
    // A data file name: [A-Za-z0-9_.-]+, not "." or "..", not starting with "-".
    bool fileName() {
        const size_t from = _at;
        while (_at < _text.size()) {
            const char c = _text[_at];
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '_' || c == '.' || c == '-';
            if (!ok) break;
            ++_at;
        }
        const std::string name = _text.substr(from, _at - from);
        return !name.empty() && name != "." && name != ".." && name[0] != '-';
    }
    bool atEnd() const { return _at == _text.size(); }

  private:
    const std::string& _text;
    size_t _at = 0;
};

}  // namespace

bool isPLMStopCommand(const std::string& text) {
    Cursor c(text);
    if (!c.literal("/omp/bin/FTplmstop -w scoping4 -m ") || !c.mode()) return false;
    if (!c.literal(" -c ") || !c.digits()) return false;
    if (!c.optional(" -a ") || !c.optional(" -g ") || !c.optional(" -b ")) return false;
    if (!c.literal(" -s ") || !c.digits()) return false;
    if (!c.literal(" -P -D /omp-data/logs/plm -o ") || !c.fileName()) return false;
    c.literal(" &");
    return c.atEnd();
}
