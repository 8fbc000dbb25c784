// The alarm generator over 100,000 instances with three thresholds with hysteresis (count
// over cValues), against evaluating the same compiled filters over the same instances.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmreportdef.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "alarmcore/reportresult.h"
#include "alarmcore/threshold.h"
#include "alarmcore/thresholdvisitor.h"
#include "alarmdelivery/alarmgateway.h"
#include "alarmdelivery/alarmgenerator.h"
#include "alarmdelivery/statetable.h"
#include "formula/traversal.h"
#include "formula/value.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/collections.h"
#include "kitext/stringcollection.h"
#include "tempfolder.h"

namespace {

constexpr int kInstances = 100000;

RWEStringCollection row(const std::vector<std::string>& items) {
    RWEStringCollection r;
    for (const std::string& item : items) r.insert(item.c_str());
    return r;
}

class ValueDef : public CvSaReportDef {
  public:
    explicit ValueDef(CvSaTask* task) : CvSaReportDef(task) {}
    void addFields(CvSaDef*) override {}
    void visit(CvSaThreshold*) override {}
    void changePackageNames(CvGateway*) override {}
    RWEString getReportDefType() override { return "ValueReportDef"; }
    void setResult(CvSaTask* task, CvSaReportResult result) override { task->setValueReportResult(result); }
    CvXMLElement* getGatewayQuery() override { return nullptr; }
};

class Input : public CvSaTaskProducer {
  protected:
    void run() override {}
};

CvSaDef* definition() {
    auto* def = new CvSaDef(row({"30", "3", "drops", "7", "alice", "N", "0", "1", "24", "N", "N", "Y", "11", "s", "42",
                                 "5", "Cell", "4", "900", "96"}));
    def->setAlarmTemplate(new CvSaTemplate(row({"3", "3", "7", "t", "12", "13", "sum", "$OBJECT_NAME: $THRESHOLD"})));
    const char* limits[] = {"90", "70", "50"};
    for (int i = 0; i < 3; ++i)
        def->addThreshold(new CvSaThreshold(row({"3", "17", "Calls", "5", "Cell", ">", "1", limits[i],
                                                 std::to_string(i + 1), "sev", "2", "3", "0"})));
    return def;
}

struct Fixture {
    Input input;
    CvSaAlarmGenerator generator{new CvSaStateTable(DbConnectionDef(), nullptr), input};
    CvSaJob* job = new CvSaJob(5, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"));
    CvSaReportResult result;

    Fixture() {
        CvSaTask* first = newTask();
        CvGateway gateway;
        CvPackage* inst = gateway.addPackage("Instance");
        for (const char* c : {"InstanceId", "InstanceFDN", "InstanceName"}) inst->addAttributeColumn(c, STRING);
        inst->addAttributeColumn("ScenarioInstanceId", INT);
        CvPackage* cur = gateway.addPackage("Current");
        cur->addAttributeColumn("InstanceId", STRING);
        cur->addAttributeColumn("TimeOffset", INT);
        cur->addAttributeColumn("field_17", DOUBLE);
        for (int i = 0; i < kInstances; ++i) {
            const std::string id = std::to_string(i);
            CvObjectBody* o = inst->createManagedObject();
            inst->column("InstanceId")->setUnknownType(o->rowRef(), id.c_str());
            inst->column("InstanceName")->setUnknownType(o->rowRef(), ("cell" + id).c_str());
            o->setIdValue(*inst->column("InstanceId"));
            for (int off = 0; off < 3; ++off) {
                CvObjectBody* c = cur->createManagedObject();
                cur->column("InstanceId")->setUnknownType(c->rowRef(), id.c_str());
                cur->column("TimeOffset")->setUnknownType(c->rowRef(), std::to_string(off).c_str());
                cur->column("field_17")->setUnknownType(c->rowRef(), std::to_string((i * 7 + off * 13) % 100).c_str());
            }
        }
        result = CvSaReportResult(new CvSaReportResultBody(new ValueDef(first), &gateway));
        CvSaJob::removeAndDestroy(first);
        job = new CvSaJob(5, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"));
        newTask();  // keeps the job while the measured tasks come and go
    }

    CvSaTask* newTask() {
        auto* t = new CvSaTask(job, 30, 3);
        job->addTask(t);
        t->alarmDef(definition());
        return t;
    }
};

Fixture& fixture() {
    // The task logs go to the working folder: a temporary one for the run, removed at its
    // end (after the fixture, which was made after it).
    static benchdb::TempFolder logs("/tmp/telvora_bench_generator_XXXXXX", true);
    static Fixture f;
    return f;
}

void BM_GenerateAlarms(benchmark::State& state) {
    Fixture& f = fixture();
    size_t alarms = 0;
    for (auto _ : state) {
        CvSaTask* t = f.newTask();
        t->setValueReportResult(f.result);
        f.generator.generateAlarms(t);
        CvSaTask* out = f.generator.dequeueTask(0);
        RWOrdered list;
        alarms = out ? static_cast<size_t>(out->getAlarms(list)) : 0;
        t->setFailed(0);
        CvSaJob::removeAndDestroy(t);
    }
    state.counters["alarms"] = static_cast<double>(alarms);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_GenerateAlarms)->Unit(benchmark::kMillisecond);

// The same compiled filters over the same instances, nothing else.
void BM_EvaluateFilters(benchmark::State& state) {
    Fixture& f = fixture();
    std::unique_ptr<CvSaDef> def(definition());
    RWOrdered packages;
    f.result.getPackages(packages);
    CvSaGateway gateway;
    gateway.addPackages(packages);
    gateway.startup();
    CvPackage* inst = gateway.findPackage("Instance");
    RWOrdered roots;
    def->getThresholds(roots);
    std::vector<std::unique_ptr<Filter>> filters;
    for (size_t i = 0; i < roots.entries(); ++i) {
        CvSaThresholdSpecVisitor v;
        static_cast<CvSaThreshold*>(roots.at(i))->traverse(v);
        filters.push_back(std::make_unique<Filter>(*inst, v.filterSpec, nullptr, 0, nullptr));
    }
    for (auto _ : state) {
        int holding = 0;
        for (int i = 0; i < inst->nFilterables(); ++i) {
            Filterable o = inst->filterable(i);
            for (auto& filter : filters) holding += filter->evaluate(&o).getDouble() == 1.0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(holding);
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_EvaluateFilters)->Unit(benchmark::kMillisecond);

}  // namespace
