// Day logs: reading 1,000,000 records of 200 bytes (the control-log loader's input path) and
// appending records with lf_flush. The writer's clock moves one second every 200 records, so
// that the 256-records-per-second key space never makes it wait.
#include "legacy/daylog.h"
#include "legacy/timezone.h"

#include "clock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kDay = 1599955200;  // 2020-09-13 00:00 GMT
long calls = 0;
long steppingClock() { return kDay + 3600 + calls++ / 200; }

// A legacy root with "systems/s1", removed at the end.
struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/benchdaylogXXXXXX";
        dir = ::mkdtemp(tmpl);
        ::mkdir((dir + "/systems").c_str(), 0755);
        ::mkdir((dir + "/systems/s1").c_str(), 0755);
        ::setenv("CVC", dir.c_str(), 1);
        bt_drop_list();
    }
    ~Root() {
        lf_close();
        legacy::setClock(nullptr);
        std::filesystem::remove_all(dir);
    }
};

// Writes n records with 200-byte bodies in the stored format, 200 per second.
void writeDay(const Root& root, long n) {
    const std::string stem = root.dir + "/systems/s1/200913";
    FILE* log = std::fopen((stem + ".log").c_str(), "w");
    FILE* i1 = std::fopen((stem + ".i1").c_str(), "w");
    FILE* i2 = std::fopen((stem + ".i2").c_str(), "w");
    const std::string body(199, 'b');
    long offset = 0;
    for (long k = 0; k < n; ++k) {
        char key[32];
        std::snprintf(key, sizeof key, "%08lx%02lx", kDay + 3600 + k / 200, k % 200);
        char head[96];
        int len = std::snprintf(head, sizeof head, "%c%s s1 bench node 4242\n", 0xbe, key);
        std::fwrite(head, 1, static_cast<size_t>(len), log);
        std::fwrite(body.data(), 1, body.size(), log);
        std::fputc('\n', log);
        std::fprintf(i1, "%s%010lx", key, offset);
        if (k % 100 == 0) std::fputs(key, i2);
        offset += len + 200;
    }
    std::fclose(log);
    std::fclose(i1);
    std::fclose(i2);
}

void BM_ReadMillionRecords(benchmark::State& state) {
    Root root;
    const long n = 1000000;
    writeDay(root, n);
    long bytes = 0;
    for (auto _ : state) {
        if (lr_init("s1", 1, kDay, kDay + 86399) != 0 || lr_numlrec() != n) {
            state.SkipWithError("the day log does not open");
            return;
        }
        loghdr h;
        while (char* body = lr_read(&h)) {
            benchmark::DoNotOptimize(body);
            bytes += 200;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadMillionRecords)->Unit(benchmark::kMillisecond);

void BM_FlushAppends(benchmark::State& state) {
    Root root;
    calls = 0;
    legacy::setClock(steppingClock);
    if (lf_select("s1", "bench", 1) != 0) {
        state.SkipWithError("cannot select the log");
        return;
    }
    const std::string body(200, 'w');
    for (auto _ : state) {
        lf_newmsg();
        lf_puts(body.c_str());
        if (lf_flush(nullptr) != 0) {
            state.SkipWithError("an append failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlushAppends);

}  // namespace
