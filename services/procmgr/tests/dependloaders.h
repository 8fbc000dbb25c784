// Loaders of the system against the real cvpm, each a process of its own (dependloader:
// LoaderPMLink and PMDependTable): their results, and another client's CONNECTs made one
// after another while their tables arrive (or anything else goes on), with how long each
// took to be answered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pmlink/pmlink.h"
#include "testing/program.h"

namespace dependloaders {

// A value of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when unread.
inline long statusKb(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = -1;
    while (in >> key) {
        if (key == name + ":") {
            in >> value;
            return value;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// Another client's CONNECTs, made one after another, and how long each waited.
struct Connects {
    // The seconds each CONNECT answered while the load went on waited for its answer.
    std::vector<double> connectSeconds;
    // A CONNECT that had no answer within the bound.
    bool connectLost = false;

    double slowest() const {
        return connectSeconds.empty() ? 0 : *std::max_element(connectSeconds.begin(), connectSeconds.end());
    }
    double median() const {
        if (connectSeconds.empty()) return 0;
        std::vector<double> sorted = connectSeconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// While `going()` holds, one "pmlink" client after another connects to cvpm at `address`
// (50 ms apart) and is timed; only an answer that came while it still held counts.
inline Connects timedConnects(const std::string& address, const std::function<bool()>& going) {
    Connects out;
    while (going()) {
        const auto begun = std::chrono::steady_clock::now();
        try {
            PMLink client("pmlink", RWEString(address.c_str()), "transient");
            client.connect();
        } catch (const std::exception&) {
            out.connectLost = true;
            break;
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        if (going()) out.connectSeconds.push_back(took);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
}

// The arguments of a dependloader (its usage at the top of dependloader.cpp).
inline std::vector<std::string> loaderArgs(const std::string& loader, const std::string& address,
                                           long rows, int connections, const std::string& prefix,
                                           bool hold = false) {
    std::vector<std::string> args{loader, address, std::to_string(rows),
                                  std::to_string(connections), prefix};
    if (hold) args.push_back("hold");
    return args;
}

// The loader's next `connections` results ("connection N: ..."), the link's own lines
// ("cvpm sent: ...") passed over; it ends early with "" when none came within `seconds`.
inline std::vector<std::string> resultsOf(tvtest::Child& loader, int connections, int seconds) {
    std::vector<std::string> results;
    while (static_cast<int>(results.size()) < connections) {
        const std::string line = loader.readLine(seconds);
        if (!line.empty() && line.rfind("connection ", 0) != 0) continue;
        results.push_back(line);
        if (line.empty()) break;
    }
    return results;
}

struct Crowd : Connects {
    // Per loader process, the result line of each of its connections.
    std::vector<std::vector<std::string>> results;
};

// `loaders` processes of `connections` loader connections each, every connection a table
// of `rows` rows (held back before its last batch with `hold`), sent at once to cvpm at
// `address`; until every loader has its results, one "pmlink" client after another
// connects and is timed. The loaders are ended before this returns unless `held` takes
// them (their entries stay while they run).
inline Crowd crowd(const std::string& loader, const std::string& address, int loaders, long rows,
                   int connections, int seconds,
                   std::vector<std::unique_ptr<tvtest::Child>>* held = nullptr, bool hold = false) {
    Crowd out;
    out.results.resize(static_cast<size_t>(loaders));
    std::vector<std::unique_ptr<tvtest::Child>> children;
    for (int i = 0; i < loaders; ++i) {
        // Not "l" + text: GCC 12 takes that for an overlapping copy (-Wrestrict).
        std::string prefix = std::to_string(i);
        prefix.insert(prefix.begin(), 'l');
        children.push_back(std::make_unique<tvtest::Child>(
            loaderArgs(loader, address, rows, connections, prefix, hold)));
    }
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < loaders; ++i)
        readers.emplace_back([&, i] {
            out.results[static_cast<size_t>(i)] =
                resultsOf(*children[static_cast<size_t>(i)], connections, seconds);
            ++done;
        });
    static_cast<Connects&>(out) = timedConnects(address, [&] { return done.load() < loaders; });
    for (std::thread& t : readers) t.join();
    if (held) *held = std::move(children);
    return out;
}

}  // namespace dependloaders
