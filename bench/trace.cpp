// Cost of a trace call with its switch off (the common case) and on, and of filling
// numbered arguments into a message.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

#include "kitext/rwestring.h"
#include "tracelog/trace.h"

namespace {

// Discards everything, so that the benchmark measures the trace path, not the disk.
class NullBuf : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

CvEnvironment benchSwitch("TELVORA_BENCH_TRACE");

void TraceSwitchOff(benchmark::State& state) {
    benchSwitch.putEnv("0");
    for (auto _ : state) {
        if (benchSwitch) CvTraceStatic::output("Bench::off()", "never built");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(TraceSwitchOff);

void TraceSwitchOn(benchmark::State& state) {
    benchSwitch.putEnv("1");
    NullBuf buf;
    std::ostream os(&buf);
    for (auto _ : state) {
        if (benchSwitch)
            CvTraceStatic::output("Bench::on()", "a trace line of ordinary length", os);
    }
}
BENCHMARK(TraceSwitchOn);

void DoArg(benchmark::State& state) {
    const RWEString tmpl("Loading file %1 into table %2 with %3 rows");
    for (auto _ : state) {
        RWEString msg(tmpl);
        msg.doArg("/data/in/ecp_01.dat").doArg("cvn_cell_hour").doArg(RWEString(1234));
        benchmark::DoNotOptimize(msg);
    }
}
BENCHMARK(DoArg);

}  // namespace
