// The exchange with an external query program: one pooled extquery_echo answering request
// after request (10,000 exchanges) against starting the program afresh for each exchange
// (200 exchanges, each a start, one exchange and the stop). A pooled exchange should cost
// at most a tenth of a fresh start.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <string>

#include "hubcore/externalprocess.h"
#include "hubcore/stdiomessageforker.h"

namespace {

const RWEString kRequest("<QUERY Type=\"EXTERNAL.E\">x</QUERY>");

void BM_PooledExchange(benchmark::State& state) {
    ExternalProcessManager pool;
    const ExternalProcessDef definition{RWEString(EXTQUERY_ECHO)};
    SmartPtr<ExternalProcess> process = pool.getExternalProcess(definition);
    RWEString response, error;
    for (auto _ : state) {
        response = RWEString();
        if (!process->communicate(kRequest, response, error)) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(response);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PooledExchange)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_FreshStartPerExchange(benchmark::State& state) {
    RWEString response, error;
    for (auto _ : state) {
        StdioMessageForker forker(300, RWEString(EXTQUERY_ECHO));
        if (!forker.communicate(kRequest, response, error)) state.SkipWithError("no answer");
        const int pid = forker.childPid();
        forker.disconnect();
        // This program has no reaper: collect the child, as the server's reaper would.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FreshStartPerExchange)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
