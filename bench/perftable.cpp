// Perform tables on the paths every collated object and report look-up takes: finding a
// row by key (with and without building the probe row), rendering a row's text, and
// copying a table handle; and whole tables written as a file, as XML and stored.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "formula/value.h"
#include "kit/collections.h"
#include "kit/vstream.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/persist.h"
#include "perftable/row.h"
#include "perftable/tablefile.h"

namespace {

// A table keyed by (element, hour) with `rows` rows and four value columns.
PerformTableHandle makeTable(int rows) {
    PerformTableHandle t(new PerformTable("bench", 2));
    for (const char* name : {"element", "hour", "calls", "drops"})
        t->addColumn(
            new PerformColumn(t.table(), name, 0, 1, 0, 0, 0, 0, nullptr, nullptr, STRING));
    for (int i = 0; i < rows; ++i) {
        RWCollectableString element(std::string("bts").append(std::to_string(i / 24)).c_str());
        RWCollectableString hour(std::to_string(i % 24).c_str());
        RWOrdered keys;
        keys.insert(&element);
        keys.insert(&hour);
        auto it = keys.newIterator();
        auto* row = new PerformTableRow(t, *it, 4);
        row->setColumnValue(0, element);
        row->setColumnValue(1, hour);
        row->setColumnValue(2, std::to_string(i * 3).c_str());
        row->setColumnValue(3, std::to_string(i % 7).c_str());
        t->addRow(row);
    }
    return t;
}

struct Probe {
    RWCollectableString element, hour;
    RWOrdered keys;
    explicit Probe(int i)
        : element(std::string("bts").append(std::to_string(i / 24)).c_str()),
          hour(std::to_string(i % 24).c_str()) {
        keys.insert(&element);
        keys.insert(&hour);
    }
};

void FindRow(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    PerformTableHandle t = makeTable(rows);
    std::vector<std::unique_ptr<PerformTableRow>> probes;
    for (int i = 0; i < 1000; ++i) {
        Probe p((i * 7919) % rows);
        auto it = p.keys.newIterator();
        probes.push_back(std::make_unique<PerformTableRow>(*it, t));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t->findRow(probes[i].get()));
        i = (i + 1) % probes.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FindRow)->Arg(1000)->Arg(100000);

void CellValue(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    PerformTableHandle t = makeTable(rows);
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 1000; ++i) probes.push_back(std::make_unique<Probe>((i * 7919) % rows));
    size_t i = 0;
    for (auto _ : state) {
        auto it = probes[i]->keys.newIterator();
        benchmark::DoNotOptimize(t->cellValue(*it, 2));
        i = (i + 1) % probes.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CellValue)->Arg(100000);

void RowData(benchmark::State& state) {
    PerformTableHandle t = makeTable(100);
    PerformRowHandle row = t->fetchFirstRow("bts1", 0);
    for (auto _ : state) benchmark::DoNotOptimize(row->rowData(0, "\t"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RowData);

void CopyTableHandle(benchmark::State& state) {
    PerformTableHandle t = makeTable(10);
    for (auto _ : state) {
        PerformTableHandle copy(t);
        benchmark::DoNotOptimize(copy.table());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CopyTableHandle);

// Whole tables leaving the process: the table file, the XML data and the stored form, each
// walking the rows once.
void WriteTableFile(benchmark::State& state) {
    PerformTableHandle t = makeTable(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::ostringstream out;
        writePerformTable(t, out);
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(WriteTableFile)->Arg(10000);

void XmlData(benchmark::State& state) {
    PerformTableHandle t = makeTable(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CvXMLElement data(nullptr, "DATA");
        t->xmlData(&data);
        benchmark::DoNotOptimize(data.getChildCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(XmlData)->Arg(10000);

void StoreAndRestore(benchmark::State& state) {
    PerformTableHandle t = makeTable(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::stringstream io;
        RWbostream out(io);
        out << t;
        RWbistream in(io);
        PerformTableHandle back;
        in >> back;
        benchmark::DoNotOptimize(back.table());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StoreAndRestore)->Arg(10000);

}  // namespace
