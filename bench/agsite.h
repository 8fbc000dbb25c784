// The scratch site of the aggregation block benchmarks: a folder of its own that is the
// working folder (task logs), with a stand-in password script on PATH (a block's definition
// carries no password; its log-in asks the script) and PM_HOME pointing at it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "dbrepo/dbrepositoryfactory.h"
#include "gwmodel/gateway.h"
#include "gwmodel/handler.h"
#include "gwmodel/loader.h"
#include "tracelog/trace.h"

namespace benchdb {

struct AgSite {
    std::filesystem::path dir;
    explicit AgSite(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir);
        const std::string script = (dir / "crypt_util.ksh").string();
        std::ofstream(script) << "#!/bin/sh\necho \"${DBPASSWD:-unused}\"\n";
        ::chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (dir.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        CvEnvironment("PM_HOME").putEnv(dir.string().c_str());
        std::filesystem::current_path(dir);
    }
    ~AgSite() {
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir, ec);
    }
};

// The plain repository path the aggregation benchmarks compare with: the gateway of a
// definition built and loaded through the database repository factory, per iteration;
// its rows per second as a counter.
inline void timePlainGatewayLoad(benchmark::State& state, const std::string& definition) {
    long rows = 0;
    for (auto _ : state) {
        auto* gateway = new CvGateway;
        CvGatewayHandle handle(gateway);
        {
            CvGatewayLoader loader(*gateway, CvRepositoryFactory(new CvDbRepositoryFactory(
                                                 1024, nullptr, 0, nullptr)));
            loader.buildFromXML(RWEString(definition.c_str()), "plain");
            loader.loadGateway();
        }
        rows += handle.nObjects();
        state.PauseTiming();
        handle = CvGatewayHandle();
        state.ResumeTiming();
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

}  // namespace benchdb
