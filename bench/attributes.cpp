// Attribute expressions over an in-memory object model: a compiled
// "(traffic + 2) * load > 10 AND type < 5" evaluated on 1,000,000 objects whose values
// come from a value pool, against the same logic written in plain C++ over the same
// numbers. Reports nanoseconds and heap allocations per evaluation and the ratio to
// plain C++ ("x_plain"). With the argument 1000 the same million evaluations run over the
// first 1,000 objects only, so that the objects stay in the cache: the difference between
// the two shows how much of the time is memory traffic rather than evaluation.
// CompiledExpressionNodeByNode evaluates the same expression without its compiled
// program, node by node. HandWrittenOverModel is the same logic written in C++ over the
// model's own values (each object's value table, as a compiled expression reads it): what
// reading the model costs before any evaluation, the floor for an expression over it.
// CompileOverModel compiles the expression: the time and the heap bytes it keeps.
// CompiledExpressionOverPackage and HandWrittenOverPackage are the same two over a package
// of the servers' store, whose INT and DOUBLE values are plain cells column by column
// (the objects made in the same order, the same numbers): the model the servers' alarms,
// reports and aggregation evaluate their expressions on.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <new>
#include <vector>

#include "doublefactory.h"
#include "fixture/fixturemodel.h"
#include "formula/expression.h"
#include "formula/literals.h"
#include "formula/valuepool.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"

namespace {

std::atomic<long> allocations{0};
std::atomic<long> liveBytes{0};  // heap bytes held, as malloc counts them

}  // namespace

// Every heap allocation is counted. Kept out of line so that the compiler does not pair
// the malloc and free inside them with the new and delete of the callers.
__attribute__((noinline)) void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) {
        liveBytes.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
        return p;
    }
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (p) liveBytes.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr int objectCount = 1000000;

// Integer literal bodies cannot be set after construction: the factory makes each with
// the value asked for next (its pool refills one body at a time).
class IntFactory : public CvValueFactory {
  public:
    int next = 0;
    CvValueBody* newValue(AttributeType, CvValuePool* pool) override {
        auto* body = new CvExpIntAttr(next);
        body->pool(pool);
        return body;
    }
};

struct Row {
    double traffic;
    double load;
    int type;
};

// The model and the same numbers as plain rows, made once.
struct Data {
    CvBlockValuePool doubles{new DoubleFactory, 4096};
    IntFactory* ints = new IntFactory;
    CvBlockValuePool intPool{ints, 1};
    FixtureModel model;
    FixtureCollection* cells = model.addCollection("cells");
    std::vector<Row> rows;

    Data() {
        const int traffic = cells->addAttribute("traffic", DOUBLE);
        const int load = cells->addAttribute("load", DOUBLE);
        const int type = cells->addAttribute("type", INT);
        rows.reserve(objectCount);
        std::srand(7);
        for (int i = 0; i < objectCount; ++i) {
            const Row r{(std::rand() % 1000) / 100.0, (std::rand() % 300) / 100.0,
                        std::rand() % 10};
            rows.push_back(r);
            FixtureObject* o = cells->addObject(RWEString(i));
            CvValue t(doubles.allocate(DOUBLE)), l(doubles.allocate(DOUBLE));
            t.doubleVal(r.traffic);
            l.doubleVal(r.load);
            ints->next = r.type;
            CvValue y(intPool.allocate(INT));
            o->set(traffic, t);
            o->set(load, l);
            o->set(type, y);
        }
    }
};

Data& data() {
    static Data* d = new Data;  // shared by the benchmarks, kept to the end
    return *d;
}

// The same numbers as a package's cells.
struct PackageData {
    CvPackage package{"cells", nullptr};
    CvColumn* traffic = package.addAttributeColumn("traffic", DOUBLE);
    CvColumn* load = package.addAttributeColumn("load", DOUBLE);
    CvColumn* type = package.addAttributeColumn("type", INT);

    PackageData() {
        const std::vector<Row>& rows = data().rows;
        CvObjectList made;
        made.reserve(rows.size());
        for (const Row& r : rows) {
            CvObjectBody* o = package.createManagedObject();
            const CvRowRef at = o->rowRef();
            traffic->segment(at.segment)->setDouble(at.row, r.traffic);
            load->segment(at.segment)->setDouble(at.row, r.load);
            type->segment(at.segment)->setInt(at.row, r.type);
            made.append(o);
        }
        package.addObjects(made);
    }
};

PackageData& packageData() {
    static PackageData* d = new PackageData;  // kept to the end, as data()
    return *d;
}

long plainPass(const std::vector<Row>& rows, size_t n) {
    long trues = 0;
    for (size_t done = 0; done < rows.size(); done += n)
        for (size_t i = 0; i < n; ++i) {
            const Row& r = rows[i];
            trues += ((r.traffic + 2) * r.load > 10 && r.type < 5) ? 1 : 0;
        }
    return trues;
}

// The first `state.range(0)` objects of the collection as handles.
std::vector<Filterable> firstObjects(benchmark::State& state, FilterableCollection& collection) {
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<Filterable> objects;
    objects.reserve(n);
    for (size_t i = 0; i < n; ++i) objects.push_back(collection.filterable(static_cast<int>(i)));
    return objects;
}
std::vector<Filterable> firstObjects(benchmark::State& state) {
    return firstObjects(state, *data().cells);
}

// Runs `test` (the test on one object: 1 or 0) a million times over `objects`, each pass
// timed against the same pass in plain C++, and reports the counters.
template <class Test>
void againstPlain(benchmark::State& state, std::vector<Filterable>& objects, Test test) {
    using Clock = std::chrono::steady_clock;
    double testSeconds = 0, plainSeconds = 0;
    long allocated = 0, trues = 0, expected = 0;
    for (auto _ : state) {
        const long before = allocations.load();
        const auto start = Clock::now();
        for (size_t done = 0; done < objectCount; done += objects.size())
            for (Filterable& o : objects) trues += test(o);
        const auto middle = Clock::now();
        allocated += allocations.load() - before;
        expected += plainPass(data().rows, objects.size());
        const auto end = Clock::now();
        const double seconds = std::chrono::duration<double>(middle - start).count();
        testSeconds += seconds;
        plainSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(seconds);
    }
    if (trues != expected) state.SkipWithError("the test and plain C++ disagree");
    const double evaluations = static_cast<double>(state.iterations()) * objectCount;
    state.counters["ns_per_eval"] = testSeconds * 1e9 / evaluations;
    state.counters["allocs_per_eval"] = static_cast<double>(allocated) / evaluations;
    state.counters["plain_ns_per_eval"] = plainSeconds * 1e9 / evaluations;
    state.counters["x_plain"] = plainSeconds > 0 ? testSeconds / plainSeconds : 0;
}

void compiledExpression(benchmark::State& state, bool compiled,
                        FilterableCollection& collection) {
    CvExpNode::compiledEvaluation(compiled);
    CvExpression e("(traffic + 2) * load > 10 AND type < 5", nullptr, &collection);
    CvExpNode::compiledEvaluation(true);
    if (!e.isValid()) state.SkipWithError(e.errorString().data());
    std::vector<Filterable> objects = firstObjects(state, collection);
    againstPlain(state, objects, [&](Filterable& o) { return e.evaluate(&o, nullptr).getInt(); });
}
void compiledExpression(benchmark::State& state, bool compiled) {
    compiledExpression(state, compiled, *data().cells);
}

void CompiledExpression(benchmark::State& state) {
    compiledExpression(state, true);
}
BENCHMARK(CompiledExpression)
    ->Arg(objectCount)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Compiling the expression against the collection: time and heap bytes each compiled
// expression keeps.
void CompileOverModel(benchmark::State& state) {
    Data& d = data();
    long kept = 0;
    for (auto _ : state) {
        const long before = liveBytes.load();
        auto e = std::make_unique<CvExpression>("(traffic + 2) * load > 10 AND type < 5",
                                                nullptr, d.cells);
        kept += liveBytes.load() - before;
        benchmark::DoNotOptimize(e->isValid());
    }
    state.counters["bytes_per_expression"] =
        static_cast<double>(kept) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CompileOverModel);

void HandWrittenOverModel(benchmark::State& state) {
    std::vector<Filterable> objects = firstObjects(state);
    againstPlain(state, objects, [](Filterable& o) {
        int count;
        const CvValue* values = o.ownValues(count);
        if (count < 3) return 0;
        auto number = [&](int i) { return values[i].body()->getDouble(); };
        return (number(0) + 2) * number(1) > 10 && number(2) < 5 ? 1 : 0;
    });
}
BENCHMARK(HandWrittenOverModel)
    ->Arg(objectCount)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void CompiledExpressionOverPackage(benchmark::State& state) {
    compiledExpression(state, true, packageData().package);
}
BENCHMARK(CompiledExpressionOverPackage)
    ->Arg(objectCount)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each object's cells read as numbers through its columns (CvColumn::number, what a
// compiled expression's reads come to), the test in C++.
void HandWrittenOverPackage(benchmark::State& state) {
    PackageData& d = packageData();
    std::vector<Filterable> objects = firstObjects(state, d.package);
    againstPlain(state, objects, [&](Filterable& o) {
        const CvRowRef row = static_cast<const CvObjectBody*>(o.body())->rowRef();
        int i = 0;
        double traffic = 0, load = 0, unused = 0;
        if (d.traffic->number(row, i, traffic) != CvScalar::Double ||
            d.load->number(row, i, load) != CvScalar::Double ||
            d.type->number(row, i, unused) != CvScalar::Int)
            return 0;
        return (traffic + 2) * load > 10 && i < 5 ? 1 : 0;
    });
}
BENCHMARK(HandWrittenOverPackage)
    ->Arg(objectCount)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void CompiledExpressionNodeByNode(benchmark::State& state) {
    compiledExpression(state, false);
}
BENCHMARK(CompiledExpressionNodeByNode)
    ->Arg(objectCount)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
