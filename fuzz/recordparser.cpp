// The loader's scripted record parser. The input is cut at the first zero byte: the first
// part's lines are script rows compiled into a throwaway script (match token, token
// source and action text separated by tabs, never run); the second part is an input file
// parsed with a fixed script that uses most actions and token sources.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "fuzzinput.h"
#include "loader/datagateway.h"
#include "loader/parserscript.h"
#include "quietlog.h"
#include "sysutil/erroraction.h"
#include "sysutil/tokenreader.h"

namespace {

class FileStream : public ParserStream {
  public:
    using ParserStream::ParserStream;
    ~FileStream() override {
        _cracker.reset();
        if (_file) std::fclose(_file);
    }
    FileCracker* cracker() override { return _cracker.get(); }
    int attach() override {
        _file = std::fopen(getFilename().data(), "r");
        if (!_file) return 0;
        _cracker = std::make_unique<TokenFile>(_file, " \t", 0);
        _cracker->setMaxCapacity(1 << 16);
        return attached();
    }
    int attached() override { return _cracker && (_cracker->isValid() || !_cracker->bufferUsedUp()); }
    ParseMark startOfParse() override { return {}; }
    ParseMark endOfParse(int) override { return {}; }
    void endOfLoad(ParseMark&, ParseMark&) override {}

  private:
    std::unique_ptr<TokenFile> _cracker;
    FILE* _file = nullptr;
};

struct Manager : LoaderDataManager {
    Manager() : LoaderDataManager(nullptr) {}
    int queueTable(PerformTableHandle) override { return 1; }
    int dispatchTables() override { return 1; }
    void dropAllConnections() override {}
};

std::string temporary(const std::string& text) {
    char path[] = "/tmp/fuzz_recordparser_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) ::unlink(path);
    return written ? path : "";
}

}  // namespace

ParserStream* makeParserStream(ParserStreamClient& client) { return new FileStream(client); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::vector<std::string> parts = fuzz::split(fuzz::text(data, size), '\0', 2);
    std::ostringstream errors;
    {
        PerformParserData rows("rows", errors);
        std::istringstream lines(parts[0]);
        for (std::string line; std::getline(lines, line);) {
            const std::vector<std::string> f = fuzz::split(line, '\t', 3);
            rows.addTransition("s", "t", f[0].c_str(), f.size() > 1 ? f[1].c_str() : "",
                               f.size() > 2 ? f[2].c_str() : "", 0);
        }
    }
    if (parts.size() < 2) return 0;
    const std::string dgPath = temporary("(package File 0 (package Cell 4 INT))\n");
    const std::string input = temporary(parts[1]);
    if (!dgPath.empty() && !input.empty()) {
        fuzz::QuietLog log;
        ActionOnError rules(&log);
        std::ostringstream out;
        DataGateway dg(log, rules, out);
        dg.buildGatewayStructure(dgPath.c_str());
        Manager manager;
        LoaderDataManager::Settings s;
        s.maxErrors = 3;
        manager.setArgs(s);
        auto* script = new PerformParserData("f", errors);
        const char* rows[][5] = {
            {"start", "<default>", "hdr", "delimiters |;push File", "<next>"},
            {"hdr", "\"Vell\"", "date", "skip 5", "<next>"},
            {"date", "[0-9][0-9]/[0-9][0-9]/[0-9][0-9]", "time", "setArg D $$", "<5>"},
            {"time", "[0-9][0-9]:[0-9][0-9]", "body", "setArg T $$;skipLine", "<current>"},
            {"body", "\"CELL\"", "body", "push Cell;setAttribute $D $T;skip;collect 3;pop", "<next>"},
            {"body", "\"SAY\"", "body", "say $$ $# $@ $? $D\\t\\s\\q\\f;incVariable N 2", "<line>"},
            {"body", "\"CAT\"", "body", "push Cell;collect 1;cat 3;nextNull;collectLine;pop", "<next>"},
            {"body", "\"USE\"", "body", "push Cell;collectUsing -1 0 3 6 9;pop", "<next>"},
            {"body", "\"WHILE\"", "body", "push Cell;skip;collectWhile [0-9][0-9][0-9]+;collectUntil \"x\";pop",
             "<next>"},
            {"body", "\"MULTI\"", "body", "multiPush Cell 3 1;fetch Cell 2;pop", "<next>"},
            {"body", "\"N\"", "body", "next 2", "<3>"},
            {"body", "\"R\"", "body", "release", "[a-z]+"},
            {"body", "\"THROW\"", "body", "push Cell;throw 2;push File", "<next>"},
            {"body", "\"DELIM\"", "body", "skip;setArg X $$;delimiters $X", "<next>"},
            {"body", "\"CALL\"", "<sub>", "waitFor \"END\"", "<next>"},
            {"sub", "<default>", "return", "skipWhile [0-9]+", "<next>"},
            {"body", "\"EMPTY\"", "body", "enableEmptyFields", "<delimiter>"},
            {"body", "\"GO\"", "$D", "", "<released>"},
            {"body", "<default>", "body", "<null>", "<next>"},
        };
        for (const auto& r : rows) script->addTransition(r[0], r[2], r[1], r[4], r[3], 0);
        manager.addParserData(script);
        manager.addTableLoadData(new TableLoadData("t"));
        std::unique_ptr<LoaderParser> parser(makeLoaderParser(dg, "f", "t", manager));
        parser->parseFile(input.c_str());
    }
    if (!dgPath.empty()) ::unlink(dgPath.c_str());
    if (!input.empty()) ::unlink(input.c_str());
    return 0;
}
