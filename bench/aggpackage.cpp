// Result package lookups: 1,000,000 findObject calls over 10,000 keys from 4 threads,
// against the same probes into a std::unordered_map under one mutex.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "aggcore/agpackage.h"
#include "gwmodel/gateway.h"

namespace {

constexpr int kKeys = 10000;
constexpr int kThreads = 4;
constexpr int kPerThread = 1000000 / kThreads;

struct Probes {
    std::vector<RWEString> keys;
    std::vector<std::string> plain;
    Probes() {
        for (int k = 0; k < kKeys; ++k) {
            keys.push_back("cell-" + RWEString(k));
            plain.emplace_back(keys.back().data());
        }
    }
};

const Probes& probes() {
    static Probes p;
    return p;
}

struct Result {
    CvGateway gateway;
    RWTime time{RWTime(1700000000)};
    CvAgPackage package{"Out", &gateway, time};
    Result() {
        package.addAttributeColumn("Key", STRING);
        package.addAttributeColumn("TSTAMP", TIME);
        for (const RWEString& k : probes().keys) package.findObject(k);
    }
};

Result& result() {
    static Result r;
    return r;
}

void BM_FindObject(benchmark::State& state) {
    CvAgPackage& p = result().package;
    const auto& keys = probes().keys;
    size_t i = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.findObject(keys[i % kKeys]));
        i += 13;
    }
}
BENCHMARK(BM_FindObject)->Iterations(kPerThread)->Threads(kThreads)->UseRealTime();

struct Reference {
    std::mutex lock;
    std::unordered_map<std::string, void*> map;
    Reference() {
        for (const std::string& k : probes().plain) map.emplace(k, &map);
    }
};

void BM_LockedUnorderedMap(benchmark::State& state) {
    static Reference ref;
    const auto& keys = probes().plain;
    size_t i = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(ref.lock);
        benchmark::DoNotOptimize(ref.map.find(keys[i % kKeys]));
        i += 13;
    }
}
BENCHMARK(BM_LockedUnorderedMap)->Iterations(kPerThread)->Threads(kThreads)->UseRealTime();

}  // namespace
