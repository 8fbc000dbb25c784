// ddcheck's documentation pass over the generated dictionary (50 entities, 20,000 counters,
// 2,000 calculations): the model and the whole site written into a scratch folder, against
// a plain loop that writes the same lines into the same files, flushing every line and
// closing and reopening a page around each list item as the pass does. Skipped without a
// database server (see scratchdb.h).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ddcheck/validateenv.h"
#include "generateddictionary.h"
#include "scratchdb.h"
#include "sysutil/args.h"
#include "sysutil/passwordcollector.h"

namespace {

namespace fs = std::filesystem;

// Standard output to nowhere while it lives (the pass prints a line per run).
class QuietOutput {
  public:
    QuietOutput() : _old(std::cout.rdbuf(_sink.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(_old); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

  private:
    std::ostringstream _sink;
    std::streambuf* _old;
};

struct Site {
    fs::path root;
    ValidateEnv env;
    bool ready = false;
};

// The validator configured over the scratch database, its site written once; null when
// skipped.
Site* preparedSite(benchmark::State& state) {
    benchdb::ScratchDatabase* db = benchdb::scratchDatabase(state, "telvora_bench_ddchecksite_", benchdict::kDictionary);
    if (!db) return nullptr;
    static Site* site = [&]() {
        auto* made = new Site;
        char folder[] = "/tmp/telvora_bench_site_XXXXXX";
        made->root = mkdtemp(folder) ? fs::path(folder) : fs::path();
        static fs::path scratch;
        scratch = made->root;
        std::atexit([] {
            std::error_code ignored;
            if (!scratch.empty()) fs::remove_all(scratch, ignored);
        });
        setenv("HTML_ROOT", made->root.c_str(), 1);
        CvEnvironment("DBSID").putEnv(db->name().data());
        const char* password = std::getenv("DBPASSWD");
        PasswordCollector::_cachedPassword_ = RWEString(password && *password ? password : "unused");
        PasswordCollector::init_ = true;
        char program[] = "ddcheck", query[] = "-q", html[] = "html";
        char* argv[] = {program, query, html, nullptr};
        Args args(3, argv);
        QuietOutput quiet;
        made->ready = !made->root.empty() && made->env.startup(args) && made->env.fetchConfiguration();
        if (made->ready) made->env.doDocumentation();
        return made;
    }();
    if (!site->ready) state.SkipWithError("the validator could not be configured");
    return site->ready ? site : nullptr;
}

void BM_DocumentationPass(benchmark::State& state) {
    Site* site = preparedSite(state);
    if (!site) return;
    QuietOutput quiet;
    for (auto _ : state) site->env.doDocumentation();
}
BENCHMARK(BM_DocumentationPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every page of the site as its lines, in path order.
std::vector<std::pair<fs::path, std::vector<std::string>>> pagesOf(const fs::path& root) {
    std::vector<std::pair<fs::path, std::vector<std::string>>> pages;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        pages.emplace_back(entry.path(), std::move(lines));
    }
    return pages;
}

void BM_PlainLoopSameLines(benchmark::State& state) {
    Site* site = preparedSite(state);
    if (!site) return;
    const auto pages = pagesOf(site->root);
    size_t lines = 0;
    for (const auto& page : pages) lines += page.second.size();
    for (auto _ : state) {
        for (const auto& [path, text] : pages) {
            std::ofstream out(path, std::ios::out | std::ios::trunc);
            bool inList = false;
            for (const std::string& line : text) {
                // A list item: the page is closed, the item appended on its own, then the
                // page reopened after the list.
                const bool item = line.rfind("      <LI> ", 0) == 0;
                if (item && !inList) out.close();
                if (!item && inList) out.open(path, std::ios::out | std::ios::app);
                inList = item;
                if (item) {
                    std::ofstream one(path, std::ios::out | std::ios::app);
                    one << line << "\n" << std::flush;
                } else {
                    out << line << "\n" << std::flush;
                }
            }
        }
    }
    state.counters["pages"] = static_cast<double>(pages.size());
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_PlainLoopSameLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
