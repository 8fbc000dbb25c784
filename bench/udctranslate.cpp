// Translating chained UDCs over an in-memory dictionary, without writes: each UDC uses the
// next one, listed in reverse dependency order (the worst case of the passes: one UDC
// becomes valid per pass) and in dependency order (one pass does all).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dictmodel/contextmanager.h"
#include "dicttrans/fielddependancy.h"
#include "dicttrans/translator.h"
#include "domtree/xmlelement.h"
#include "kitext/tokenizer.h"

namespace {

std::unique_ptr<PRContextManager> dictionary() {
    auto m = std::make_unique<PRContextManager>(0);
    auto feed = [&m](void (PRContextManagerBasic::*reader)(CvTokenizer&), const char* record) {
        CvStringTokenizer t(record, '|', 0, '\x7f');
        ((*m).*reader)(t);
    };
    feed(&PRContextManagerBasic::addContext, "1|Traffic|R");
    feed(&PRContextManagerBasic::addEntity, "10|Cell|0");
    m->buildShadowEntities();
    CvStringTokenizer ec("10|10|1|", '|', 0, '\x7f');
    m->addEntityContext(ec, 0);
    m->buildHubs();
    m->buildShadows();
    feed(&PRContextManagerBasic::addDictionarySummary, "0|N|none");
    CvStringTokenizer table("100|10|CELL_TAB|0||1|7|3|0", '|', 0, '\x7f');
    m->addDictionaryTable(table);
    m->findEntityContext("1", "10")->addAttribute("Drops", INT, PRAggS, PRAggS, PRAggS, "", "",
                                                  m->findTableSet("100"), "drops", "5",
                                                  CvRepository::DATABASE);
    m->buildPDCTable(0);
    return m;
}

// U0 uses U1, ... the last uses Drops; `reverse` lists U0 first; `twice` uses the next one
// twice.
std::unique_ptr<CvXMLElement> chain(int n, bool reverse, bool twice = false) {
    auto response = std::make_unique<CvXMLElement>(nullptr, "RESPONSE");
    auto* dataset = new CvXMLElement(response.get(), "DATASET");
    response->appendChild(dataset);
    dataset->setAttribute("Separator", "|", 0);
    auto* data = new CvXMLElement(dataset, "DATA");
    dataset->appendChild(data);
    for (int k = 0; k < n; ++k) {
        const int i = reverse ? k : n - 1 - k;
        const std::string next = "[Cell]![U" + std::to_string(i + 1) + "]";
        const std::string source = i + 1 < n ? (twice ? next + " + " + next : next + " + 1") : "[Cell]![Drops]";
        const std::string row = std::to_string(1000 + i) + "|10|N|" + source + "|||1|U" + std::to_string(i) +
                                "|S|S|U|||N";
        auto* object = new CvXMLElement(data, "OBJECT");
        data->appendChild(object);
        object->setAttribute("Class", "Table1", 0);
        object->appendCharacterData(row.c_str());
    }
    return response;
}

void translateChain(benchmark::State& state, bool reverse, bool twice = false) {
    const int n = static_cast<int>(state.range(0));
    const std::unique_ptr<CvXMLElement> data = chain(n, reverse, twice);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<PRContextManager> manager = dictionary();
        FieldDependancyManager dependencies;
        state.ResumeTiming();
        Translator translator(manager.get(), dependencies);
        benchmark::DoNotOptimize(translator.translate(data.get(), 0));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_TranslateChainReverse(benchmark::State& state) {
    translateChain(state, true);
}
void BM_TranslateChainInOrder(benchmark::State& state) {
    translateChain(state, false);
}
void BM_TranslateDoublingChain(benchmark::State& state) {
    translateChain(state, false, true);
}

}  // namespace

// Each UDC expands the whole rest of the chain, so one compilation costs O(n) already.
BENCHMARK(BM_TranslateChainReverse)->Arg(10)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TranslateChainInOrder)->Arg(10)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TranslateDoublingChain)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
