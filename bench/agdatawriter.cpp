// The data writer's result file: one task's result package of 1,000,000 rows of five
// columns (Key, TSTAMP and three sums) written as its XML document by
// CvAgDataWriter::dumpGateway, against CvGatewayPrinter with a table target over the same
// package in the same run (its text written to a file too). "peak_mb" is the growth of the
// process's peak resident size during the run (the peak is reset before each benchmark).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggcore/agpackage.h"
#include "aggengine/agcolumns.h"
#include "aggengine/agdatawriter.h"
#include "aggengine/agpostaggregation.h"
#include "agsite.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/handler.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/printers.h"
#include "kit/leadingnumber.h"
#include "kitext/stringcollection.h"

namespace {

constexpr int rowCount = 1000000;

long residentKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return rwLeadingLong(line.c_str() + std::strlen(field));
    return 0;
}

// The peak resident size starts again from the current one.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The run's folder, removed at the end (the site below is left to the process's end).
benchdb::AgSite& folder() {
    static benchdb::AgSite f{"bench_agdatawriter"};
    return f;
}

struct Site {
    benchdb::AgSite& site = folder();
    CvAgColDefFactory factory;
    CvAgJob* job;
    CvAgTask* task;
    CvAgPostAggregationDispatcher queue;
    CvAgDataWriter writer{queue, 0};

    Site() : job(new CvAgJob(42, RWTime(3387088800UL))) {
        CvEnvironment("CV_AG_RESULTGATEWAY_DIR").putEnv(site.dir.string().c_str());
        registerAggregationColumns(factory);
        task = new CvAgTask(job, 7);
        job->addTask(task);
        RWEStringCollection row;
        for (const char* item : {"7", "CELL", "def", "f.xml", "1800", "0", "", "", "900", ""})
            row.insert(RWEString(item));
        auto* def = new CvAgDef(row);
        def->outEntity("OUT");
        for (const char* name : {"Drops", "Calls", "Both"}) {
            const std::string xml = std::string("<COLUMN AggregationType=\"SUM\" Name=\"") + name +
                                    "\"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>";
            std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(xml.c_str()));
            CvAgColDef* c = factory.create(e->getAttributeNode("AggregationType")->value());
            c->configure(e.get());
            c->columnMap()->defaultColumnName(c->name());
            c->columnId(def->numColumns());
            def->addColumn(c);
        }
        task->aggrDef(def);
        auto* out = dynamic_cast<CvAgPackage*>(task->resultGateway().findPackage("OUT"));
        out->makeRoom(rowCount);
        CvColumn* cols[3] = {out->column("Drops"), out->column("Calls"), out->column("Both")};
        char key[16];
        for (int i = 0; i < rowCount; ++i) {
            std::snprintf(key, sizeof key, "cell%07d", i);
            CvObjectBody* o = out->findObject(key)->object();
            for (int c = 0; c < 3; ++c)
                cols[c]->setUnknownType(o->rowRef(), RWEString(static_cast<double>(i % 1000) + c * 0.5));
        }
    }
    ~Site() {
        CvEnvironment("CV_AG_RESULTGATEWAY_DIR").putEnv(nullptr);
        CvAgJob::removeAndDestroy(task);
    }
    std::string resultFile() { return writer.createDumpFilename(task, 0).data(); }
};

Site& site() {
    static Site* s = new Site;
    return *s;
}

void report(benchmark::State& state, long startKb, const std::string& file) {
    state.counters["peak_mb"] = static_cast<double>(residentKb("VmHWM:") - startKb) / 1024.0;
    state.counters["file_mb"] =
        static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rowCount) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_DataWriterDumpGateway1MRows(benchmark::State& state) {
    Site& s = site();
    const std::string file = s.resultFile();
    resetPeak();
    const long start = residentKb("VmRSS:");
    for (auto _ : state) {
        std::filesystem::remove(file);
        if (!s.writer.dumpGateway(s.task)) state.SkipWithError("result file not written");
    }
    report(state, start, file);
}
BENCHMARK(BM_DataWriterDumpGateway1MRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TablePrinter1MRows(benchmark::State& state) {
    Site& s = site();
    const std::string file = (s.site.dir / "table.txt").string();
    resetPeak();
    const long start = residentKb("VmRSS:");
    for (auto _ : state) {
        CvTablePrinterTarget target('|');
        CvGatewayPrinter printer(target, static_cast<CvGatewayPrinter::Content>(
                                             CvGatewayPrinter::Schema | CvGatewayPrinter::Data));
        printer.print(s.task->resultGateway().gateway());
        const RWEString text = target.writeAsString();
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.length()));
    }
    report(state, start, file);
}
BENCHMARK(BM_TablePrinter1MRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
