// Collating report rows: two leaf clusters of 50,000 rows each under 1,000 switches, joined
// on the switch they share.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dictmodel/clusters.h"
#include "dictmodel/contextmanager.h"
#include "kitext/stringcollection.h"
#include "kitext/tokenizer.h"

namespace {

class Row : public ClusterRow {
  public:
    explicit Row(PREntityInstance* instance) { this->instance(instance); }
    void write(std::ostream& out) override { out << "x"; }
    void getFields(RWEStringCollection& out) override { out.insert("x"); }
};

struct Network {
    PRContextManager m{0};
    Network() {
        auto feed = [&](auto reader, const std::string& record) {
            CvStringTokenizer t(record.c_str(), '|', 0, '\x7f');
            (m.*reader)(t);
        };
        feed(&PRContextManagerBasic::addContext, "1|Traffic|R");
        for (const char* e : {"S|Sw|0", "A|CellA|0", "B|CellB|0"}) feed(&PRContextManagerBasic::addEntity, e);
        for (const char* r : {"S|S|1|", "A|A|1|S", "B|B|1|S"}) {
            CvStringTokenizer t(r, '|', 0, '\x7f');
            m.addEntityContext(t, 1);
        }
        char record[128];
        for (int s = 0; s < 1000; ++s) {
            std::snprintf(record, sizeof record, "s%d|S||s%d|s%d", s, s, s);
            feed(&PRContextManagerBasic::addEntityInstance, record);
            for (int c = 0; c < 50; ++c)
                for (char kind : {'A', 'B'}) {
                    const int id = s * 50 + c;
                    std::snprintf(record, sizeof record, "%c%d|%c|s%d|%c%d|%c%d", kind, id, kind, s, kind, id, kind, id);
                    feed(&PRContextManagerBasic::addEntityInstance, record);
                }
        }
    }
};

void CollateTwoLeaves(benchmark::State& state) {
    static Network* n = new Network;
    long joined = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EntityClusterFactory f;
        f.addEntity(n->m.findEntityContext("1", "A"));
        f.addEntity(n->m.findEntityContext("1", "B"));
        f.createClusters();
        PREntityCluster* top = f.topCluster();
        for (int i = 0; i < top->clusterEntries(); ++i) {
            PREntityCluster* leaf = top->cluster(i);
            const char kind = leaf->Id()[0];
            char id[32];
            for (int r = 0; r < 50000; ++r) {
                std::snprintf(id, sizeof id, "%c%d", kind, r);
                leaf->addRow(new ClusterRowHandle(new Row(n->m.entityInstance(id))));
            }
        }
        state.ResumeTiming();
        int count = 0;
        top->collateResults(nullptr, count, 10000000);
        joined += top->rowCount();
    }
    if (joined != static_cast<long>(state.iterations()) * 2500000) state.SkipWithError("wrong number of joined rows");
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(CollateTwoLeaves)->Unit(benchmark::kMillisecond);

}  // namespace
