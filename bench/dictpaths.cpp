// Report formulas compiled against the dictionary: 1,000 formulas with two- and three-step
// paths and filters, over a dictionary of 500 entity contexts (Top > 4 switches > 24 BTSs >
// 471 cells).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "dictmodel/contexts.h"
#include "formula/expression.h"

namespace {

struct Dictionary {
    std::vector<std::unique_ptr<PREntity>> entities;
    PRContext context{nullptr, "3", "Traffic", "R"};
    std::vector<PREntityContext*> cells;
    PREntityContext* make(const std::string& name, PREntityContext* parent) {
        entities.push_back(std::make_unique<PREntity>(name.c_str(), name.c_str(), 0, "", "", "", "", "", 0));
        PREntityContext* ec = context.createEntityContext(entities.back().get(), parent);
        for (const char* a : {"calls", "drops", "load"})
            ec->addAttribute(a, DOUBLE, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", a, CvRepository::DATABASE);
        return ec;
    }
    Dictionary() {
        PREntityContext* top = make("Top", nullptr);
        int made = 1;
        for (int s = 0; s < 4; ++s) {
            PREntityContext* sw = make("Sw" + std::to_string(s), top);
            ++made;
            for (int b = 0; b < 6; ++b) {
                PREntityContext* bts = make("Bts" + std::to_string(s) + "_" + std::to_string(b), sw);
                ++made;
                for (int c = 0; made < 500 && c < 20; ++c, ++made)
                    cells.push_back(make("Cell" + std::to_string(s) + "_" + std::to_string(b) + "_" + std::to_string(c), bts));
            }
        }
    }
};

void CompileFormulas(benchmark::State& state) {
    static Dictionary* d = new Dictionary;
    std::vector<std::pair<PREntityContext*, std::string>> formulas;
    for (int i = 0; i < 1000; ++i) {
        PREntityContext* cell = d->cells[static_cast<size_t>(i) % d->cells.size()];
        const std::string bts = cell->parent()->entity()->name().data();
        const std::string sw = cell->parent()->parent()->entity()->name().data();
        formulas.emplace_back(cell, i % 2 ? bts + "[calls > " + std::to_string(i % 7) + "].calls + drops"
                                          : bts + "." + sw + "[load > 1].load * calls");
    }
    long valid = 0;
    for (auto _ : state)
        for (auto& [cell, text] : formulas) {
            CvExpression e(text.c_str(), nullptr, cell);
            valid += e.isValid();
        }
    if (valid != static_cast<long>(state.iterations()) * 1000) state.SkipWithError("a formula did not compile");
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(CompileFormulas)->Unit(benchmark::kMillisecond);

}  // namespace
