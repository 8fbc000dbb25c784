// Cost of the traffic formulas at 10, 100 and 1000 circuits: grade of service, circuits
// for a grade of service, and the offered traffic recovered from carried traffic.
#include <benchmark/benchmark.h>

#include "traffic/gos.h"

namespace {

namespace EB = GOS::ErlangB;
namespace P = GOS::Poisson;

// An offered traffic that N circuits carry at a grade of service of 1%.
double loadFor(int n) {
    return EB::offered::Offered(n, 0.01).value;
}

void ErlangBGos(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const double a = loadFor(n);
    for (auto _ : state) benchmark::DoNotOptimize(EB::offered::GOS(n, a));
}
BENCHMARK(ErlangBGos)->Arg(10)->Arg(100)->Arg(1000);

void PoissonGos(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const double a = loadFor(n);
    for (auto _ : state) benchmark::DoNotOptimize(P::offered::GOS(n, a));
}
BENCHMARK(PoissonGos)->Arg(10)->Arg(100)->Arg(1000);

void ErlangBCircuits(benchmark::State& state) {
    const double a = loadFor(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(EB::offered::Circuits(0.01, a));
}
BENCHMARK(ErlangBCircuits)->Arg(10)->Arg(100)->Arg(1000);

// A running partial sum over the candidates: linear in the answer.
void PoissonCircuits(benchmark::State& state) {
    const double a = loadFor(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(P::offered::Circuits(0.01, a));
}
BENCHMARK(PoissonCircuits)->Arg(10)->Arg(100)->Arg(1000);

void ErlangBCarriedToOffered(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const double carried = EB::offered::Capacity(n, 0.02).value;
    for (auto _ : state) benchmark::DoNotOptimize(EB::carried::Offered(n, carried));
}
BENCHMARK(ErlangBCarriedToOffered)->Arg(10)->Arg(100)->Arg(1000);

void PoissonCarriedToGos(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const double carried = EB::offered::Capacity(n, 0.02).value;
    for (auto _ : state) benchmark::DoNotOptimize(P::carried::GOS(n, carried));
}
BENCHMARK(PoissonCarriedToGos)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
