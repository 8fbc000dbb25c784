// Local-time conversions per source (as the control-log input makes one per message) and
// making times, over a zone file of ten sources.
#include "legacy/timezone.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A legacy root with ten sources in "Timezones", removed at the end.
struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/legacytimeXXXXXX";
        dir = ::mkdtemp(tmpl);
        FILE* f = std::fopen((dir + "/Timezones").c_str(), "w");
        const char* zones[] = {"EST5EDT", "CET-1CEST", "PST8PDT 1999:3/2:10/L", "GMT"};
        for (int i = 0; i < 10; ++i) std::fprintf(f, "sys%d %s\n", i, zones[i % 4]);
        std::fprintf(f, "CVC GMT\n");
        std::fclose(f);
        ::setenv("CVC", dir.c_str(), 1);
        bt_drop_list();
    }
    ~Root() { std::filesystem::remove_all(dir); }
};

const char* const sources[10] = {"sys0", "sys1", "sys2", "sys3", "sys4",
                                 "sys5", "sys6", "sys7", "sys8", "sys9"};

void BM_SysLocalTime10Sources(benchmark::State& state) {
    Root root;
    long t = 923202000;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cvcsyslocaltime(&t, sources[i++ % 10]));
        t += 37;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SysLocalTime10Sources);

void BM_MakeTime(benchmark::State& state) {
    Root root;
    int day = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cvcmaketime(day % 12 + 1, day % 28 + 1, 1999 + day % 30,
                                             day % 24, 30, 0, nullptr, "sys0"));
        ++day;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MakeTime);

}  // namespace
