// Form-file reading and writing: the reader is also the data server's request parser,
// so its cost must grow linearly with the input.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "sysutil/formfile.h"

namespace {

// n entries, each with a few plain and quoted values and a child.
std::string requestText(int n) {
    std::string text = "(QUERY Type GATEWAY\n";
    for (int i = 0; i < n; ++i)
        text += "  (ATTR name" + std::to_string(i) + " \"a quoted value\" 12345 (SUB x\\ y))\n";
    return text + ")\n";
}

void BM_ReadFromString(benchmark::State& state) {
    const std::string text = requestText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        FormFileEntry e;
        benchmark::DoNotOptimize(e.readFromString(text.c_str()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadFromString)->RangeMultiplier(8)->Range(8, 32768)->Complexity(benchmark::oN);

void BM_DeepNesting(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const std::string text = std::string(n, '(') + std::string(n, ')');
    for (auto _ : state) {
        FormFileEntry e;
        benchmark::DoNotOptimize(e.readFromString(text.c_str()));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepNesting)->RangeMultiplier(4)->Range(16, 1000)->Complexity(benchmark::oN);

void BM_WriteToString(benchmark::State& state) {
    FormFileEntry e;
    e.readFromString(requestText(static_cast<int>(state.range(0))).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(e.writeToString("  "));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteToString)->RangeMultiplier(8)->Range(8, 32768)->Complexity(benchmark::oN);

}  // namespace
