// The ASCII repository: reading a data file of a million lines of five fields (INT,
// DOUBLE, two STRINGs, TIME) into the repository's object list; the same file with the
// last field read as a STRING shows what the time conversion costs. The file is written
// once; the objects go back to the free list untimed after each round.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "kitext/stringcollection.h"

namespace {

constexpr int kMillion = 1000000;

struct DataFile {
    std::string path = "/tmp/bench_gwascii_" + std::to_string(::getpid()) + ".txt";
    DataFile() {
        std::ofstream out(path, std::ios::binary);
        for (int n = 0; n < kMillion; ++n)
            out << n << '\t' << n * 0.25 << "\tcell-" << n % 5000 << "\tvendor-" << n % 7
                << "\t2026/12/" << 10 + n % 9 << " 12:34:56\n";
    }
    ~DataFile() { std::remove(path.c_str()); }
};

void asciiMillionLines(benchmark::State& state, AttributeType last) {
    DataFile file;
    CvPackage p("P", nullptr);
    const char* names[] = {"Id", "Load", "Cell", "Vendor", "When"};
    p.addAttributeColumn(names[0], INT);
    p.addAttributeColumn(names[1], DOUBLE);
    p.addAttributeColumn(names[2], STRING);
    p.addAttributeColumn(names[3], STRING);
    p.addAttributeColumn(names[4], last);
    CvASCIIRepository r(&p);
    CvNamedValuePairs config;
    config.add("File", file.path.c_str());
    r.configure(config);
    for (const char* n : names) r.addField(n, CvNamedValuePairs());
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.read());
        state.PauseTiming();
        r.tidy();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK_CAPTURE(asciiMillionLines, withTime, TIME)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(asciiMillionLines, timeAsText, STRING)->Unit(benchmark::kMillisecond);

}  // namespace
