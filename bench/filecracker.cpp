// Throughput of the file cracker over a delimited measurement file of about 100 MB, read
// field by field as the loader reads its input.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kitext/rwestring.h"
#include "sysutil/tokenreader.h"

namespace {

// The input file, made once in a folder of its own and removed at exit.
class BenchFile {
  public:
    BenchFile() {
        char tmpl[] = "/tmp/telvora_bench_cracker.XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        path_ = dir_ + "/measurements.csv";
        FILE* f = std::fopen(path_.c_str(), "we");
        if (!f) return;
        std::string line;
        for (long row = 0; bytes_ < 100L * 1000 * 1000; ++row) {
            line = "2024-05-01 13:";
            line += std::to_string(row % 60) + ":00,CELL_" + std::to_string(row % 5000) +
                    ",\"sector " + std::to_string(row % 3) + ", carrier 2\"," +
                    std::to_string(row * 7 % 100000) + "," + std::to_string(row % 997) + ".25,," +
                    std::to_string(row) + ",12.5,0,1,ok\n";
            std::fwrite(line.data(), 1, line.size(), f);
            bytes_ += static_cast<long>(line.size());
        }
        if (std::fclose(f) != 0) bytes_ = 0;
    }
    ~BenchFile() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    const std::string& path() const { return path_; }
    long bytes() const { return bytes_; }

  private:
    std::string dir_, path_;
    long bytes_ = 0;
};

const BenchFile& benchFile() {
    static BenchFile file;
    return file;
}

void CrackDelimitedFile(benchmark::State& state) {
    const BenchFile& input = benchFile();
    if (input.bytes() == 0) {
        state.SkipWithError("could not write the input file");
        return;
    }
    long fields = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(input.path().c_str(), "re");
        if (!f) {
            state.SkipWithError("could not open the input file");
            return;
        }
        TokenFile cracker(f, ",", 0);
        RWEString field;
        for (bool more = true; more;) {
            switch (cracker.nextField(field)) {
                case FileCracker::GotField:
                case FileCracker::EmptyField:
                    ++fields;
                    break;
                case FileCracker::EndOfLine:
                    more = cracker.nextLine() == FileCracker::GotField;
                    break;
                default:
                    more = false;
            }
        }
        benchmark::DoNotOptimize(fields);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * input.bytes());
    state.counters["fields"] =
        benchmark::Counter(static_cast<double>(fields), benchmark::Counter::kIsRate);
}
BENCHMARK(CrackDelimitedFile)->Unit(benchmark::kMillisecond);

}  // namespace
