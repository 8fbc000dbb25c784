// The gateway messages on the event server's path: building heartbeats and messages from
// received text, rendering them, and the equality and hash that merge pending updates.
#include <benchmark/benchmark.h>

#include <memory>

#include "gwmessages/messagekinds.h"

namespace {

const char* const kLog =
    "<LOG Severity=\"2\" Source=\"loader\" Time=\"2007/04/09 12:34:56\">"
    "<TEXT>File /data/in/BSC1_20070409.dat loaded: 12034 rows</TEXT>"
    "<ROW Id=\"cell 17\" Package=\"CELL\" Action=\"update\"/></LOG>";

void BM_BuildHeartbeatLegacy(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<CvHeartbeat> m(CvHeartbeat::buildMessage("eventserver@host-17"));
        benchmark::DoNotOptimize(m.get());
    }
}
BENCHMARK(BM_BuildHeartbeatLegacy);

void BM_BuildLogXml(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<CvMessageLog> m(CvMessageLog::buildMessage(kLog));
        benchmark::DoNotOptimize(m.get());
    }
}
BENCHMARK(BM_BuildLogXml);

void BM_RenderLogXml(benchmark::State& state) {
    std::unique_ptr<CvMessageLog> m(CvMessageLog::buildMessage(kLog));
    RWEString out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m->asString(out, DataContent::XML));
    }
}
BENCHMARK(BM_RenderLogXml);

void BM_HashAndCompare(benchmark::State& state) {
    std::unique_ptr<CvMessageLog> a(CvMessageLog::buildMessage(kLog)),
        b(CvMessageLog::buildMessage(kLog));
    for (auto _ : state) {
        benchmark::DoNotOptimize(a->hash() == b->hash() && a->isEqual(b.get()));
    }
}
BENCHMARK(BM_HashAndCompare);

}  // namespace
