// The scripted record parser: a k9strip file of 100,000 CELL lines parsed into the data
// gateway with the fixture script (lines per second), beside the cracker reading the same
// file field by field (bytes per second).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "loader/datagateway.h"
#include "loader/parserscript.h"
#include "oldgateway/modelfactory.h"
#include "sysutil/erroraction.h"
#include "sysutil/tokenreader.h"

namespace {

class QuietLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
};

constexpr long cellLines = 100000;

// The input and -dg files, made once in a folder of their own and removed at exit.
class BenchFiles {
  public:
    BenchFiles() {
        char tmpl[] = "/tmp/telvora_bench_parser.XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        input_ = dir_ + "/k9strip.txt";
        dg_ = dir_ + "/dg.txt";
        FILE* f = std::fopen(input_.c_str(), "we");
        if (!f) return;
        std::string text = "Vell|k9strip|2.1|5|1|3|03/05/04|10:00 to 10:15|\n";
        for (long i = 0; i < cellLines; ++i) {
            text += "CELL|";
            text += std::to_string(100 + i % 900);
            text += '|';
            text += std::to_string(i % 1000);
            text += '|';
            text += std::to_string(i % 17);
            text += "|\n";
        }
        bytes_ = static_cast<long>(text.size());
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        FILE* d = std::fopen(dg_.c_str(), "we");
        if (!d) return;
        std::fputs("(package File 0 (package Cell 4 STRING))\n", d);
        std::fclose(d);
    }
    ~BenchFiles() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::string dir_, input_, dg_;
    long bytes_ = 0;
};

const BenchFiles& files() {
    static BenchFiles f;
    return f;
}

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
    long cells = 0;
    DataGateway* dg = nullptr;
    int queueTable(PerformTableHandle) override { return 1; }
    int dispatchTables() override {
        cells += dg->findModelFactory("Cell")->heldObjects();
        return 1;
    }
    void dropAllConnections() override {}
};

void ParseIntoDataGateway(benchmark::State& state) {
    const BenchFiles& f = files();
    long cells = 0;
    for (auto _ : state) {
        QuietLog log;
        ActionOnError rules(&log);
        std::ostringstream out;
        DataGateway dg(log, rules, out);
        dg.buildGatewayStructure(f.dg_.c_str());
        Manager manager;
        manager.dg = &dg;
        auto* script = new PerformParserData("k9");
        script->addTransition("start", "hdr", "<default>", "<next>", "delimiters |;push File", 0);
        script->addTransition("hdr", "date", "\"Vell\"", "<next>", "skip 5", 0);
        script->addTransition("date", "time", "[0-9][0-9]/[0-9][0-9]/[0-9][0-9]", "<5>", "setArg D $$", 0);
        script->addTransition("time", "body", "[0-9][0-9]:[0-9][0-9]", "<current>", "setArg T $$;skipLine", 0);
        script->addTransition("body", "body", "\"CELL\"", "<next>", "push Cell;setAttribute $D $T;skip;collect 3;pop", 0);
        script->addTransition("body", "body", "<default>", "<next>", "<null>", 0);
        manager.addParserData(script);
        manager.addTableLoadData(new TableLoadData("t1"));
        std::unique_ptr<LoaderParser> parser(makeLoaderParser(dg, "k9", "t1", manager));
        if (!parser->parseFile(f.input_.c_str())) state.SkipWithError("parse failed");
        cells = manager.cells;
    }
    if (cells != cellLines) state.SkipWithError("wrong number of cells");
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(cellLines) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(ParseIntoDataGateway)->Unit(benchmark::kMillisecond);

void CrackerFieldsOnly(benchmark::State& state) {
    const BenchFiles& f = files();
    RWEString field;
    for (auto _ : state) {
        FILE* in = std::fopen(f.input_.c_str(), "r");
        if (!in) {
            state.SkipWithError("no input");
            break;
        }
        TokenFile cracker(in, "|", 0);
        long fields = 0;
        for (;;) {
            const auto st = cracker.nextField(field);
            if (st == FileCracker::EndOfData) break;
            if (st == FileCracker::EndOfLine) cracker.nextLine();
            else ++fields;
        }
        benchmark::DoNotOptimize(fields);
        std::fclose(in);
    }
    state.SetBytesProcessed(static_cast<long>(state.iterations()) * f.bytes_);
}
BENCHMARK(CrackerFieldsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

ParserStream* makeParserStream(ParserStreamClient& client) { return new FileStream(client); }
