// Dequeuing from the active queue: TaskQueueAgent::dequeue over queues of 100 and of
// 100,000 entries in ten task types (an index and a skip-locked pick: the time per dequeue
// should not grow with the queue), and for comparison a plain DELETE ... RETURNING of the
// oldest entry of a type. Each taken entry is queued again outside the timing, so the queue
// keeps its size. Needs the cluster of db/cluster.
#include <benchmark/benchmark.h>

#include <string>

#include "scratchdb.h"
#include "taskmgr/taskqueue.h"

namespace {

class Drop : public QueueListener {
  public:
    void message(QueueMessage, QueueAgent*) override {}
};

void fill(RWDBConnection& conn, long entries) {
    conn.executeSql("TRUNCATE active_queue");
    conn.executeSql(("INSERT INTO active_queue (task_type, schedule_id, job_id, task_id, "
                     "message_code, sched_fk) SELECT g % 10, g, g, g, 0, 0 "
                     "FROM generate_series(1, " + std::to_string(entries) + ") g")
                        .c_str());
    conn.executeSql("ANALYZE active_queue");
}

void requeue(RWDBConnection& conn, int type) {
    conn.executeSql(("SELECT active.enqueue(" + std::to_string(type) + ", 1, 1, 1, 0, 0)").c_str());
}

void BM_TaskQueueAgentDequeue(benchmark::State& state) {
    benchdb::ScratchDatabase* db = benchdb::scratchDatabase(state, "bench_taskqueue_", "");
    if (!db) return;
    RWDBConnection conn = db->connection();
    fill(conn, state.range(0));
    Drop listener;
    TaskQueueAgent agent(conn.database(), conn, "active.read_active_queue", listener);
    int type = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(agent.dequeue(type));
        state.PauseTiming();
        requeue(conn, type);
        type = (type + 1) % 10;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaskQueueAgentDequeue)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_DeleteReturning(benchmark::State& state) {
    benchdb::ScratchDatabase* db = benchdb::scratchDatabase(state, "bench_taskqueue_", "");
    if (!db) return;
    RWDBConnection conn = db->connection();
    fill(conn, state.range(0));
    int type = 0;
    for (auto _ : state) {
        RWDBResult r = conn.executeSql(
            "DELETE FROM active_queue WHERE seq = (SELECT seq FROM active_queue WHERE task_type "
            "= $1 ORDER BY seq LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING *",
            {RWDBValue(type)});
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        requeue(conn, type);
        type = (type + 1) % 10;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeleteReturning)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
