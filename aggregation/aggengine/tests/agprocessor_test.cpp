// Aggregation and post-aggregation units on a running worker pool: a task of three sum
// columns over two blocks, a missing output entity, failures of any kind (the finish is
// reported once, the task fails as a whole), the post-aggregation countdown and its
// dispatch, and a block result's failure set from several workers at once. The pool's
// trace switch is on in this program, so every start and finish shows in the trace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "aggcore/agjob.h"
#include "aggcore/agserverpool.h"
#include "aggengine/agblockprocessor.h"
#include "aggengine/agpostaggregation.h"
#include "agenginesupport.h"
#include "testing/capture.h"
#include "testing/scratch.h"
#include "tracelog/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// The IOU's value once it is ready; fails the test when it is not within `millis`.
template <class T>
T redeemWithin(const RWTIOUResult<T>& iou, int millis = 20000) {
    const auto end = Clock::now() + std::chrono::milliseconds(millis);
    while (!iou.ready() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!iou.ready()) throw std::runtime_error("the unit did not end in time");
    return iou.redeem();
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const char* sumXml(const char* name, const char* value) {
    static std::vector<std::string> kept;
    kept.push_back(std::string("<COLUMN AggregationType=\"SUM\" Name=\"") + name +
                   "\"><ACTION><GROUPBY>cell</GROUPBY><VALUE>" + value +
                   "</VALUE></ACTION></COLUMN>");
    return kept.back().c_str();
}

// A sum column whose aggregation or finish fails as told.
class Failing : public CvAgSumColDef {
  public:
    enum Kind { None, BadAlloc, Runtime, Cv };
    Kind inAggregate = None;
    Kind inFinish = None;
    static void fail(Kind k) {
        if (k == BadAlloc) throw std::bad_alloc();
        if (k == Runtime) throw std::runtime_error("finish exploded");
        if (k == Cv) throw CvException("column failed");
    }
    void aggregate(CvPackage* input, CvAgPackage* result, CvAgBlockResult block) override {
        fail(inAggregate);
        CvAgSumColDef::aggregate(input, result, block);
    }
    void finishedAggregation(CvAgPackage* result) override {
        fail(inFinish);
        CvAgSumColDef::finishedAggregation(result);
    }
};

class Units : public ::testing::Test {
  protected:
    void SetUp() override {
        task = new CvAgTask(&job, 7);
        job.addTask(task);
        RWEStringCollection row;
        for (const char* item : {"7", "CELL", "def", "seven.xml", "1800", "0", "", "", "900", ""})
            row.insert(RWEString(item));
        def = new CvAgDef(row);
        def->outEntity("OUT");
        task->aggrDef(def);
        task->setFailed(0);
    }
    void TearDown() override {
        if (started) pool.shutdown();
    }
    // The definition's columns: sums of drops, calls and drops + calls, or one given.
    void sums() {
        add(agtest::column(sumXml("Drops", "drops")));
        add(agtest::column(sumXml("Calls", "calls")));
        add(agtest::column(sumXml("Both", "drops + calls")));
    }
    CvAgColDef* add(std::unique_ptr<CvAgColDef> column) {
        column->columnId(def->numColumns());
        CvAgColDef* c = column.get();
        def->addColumn(column.release());
        task->aggrDef(def);  // the post-aggregation count follows the columns
        return c;
    }
    Failing* failing(const char* name) {
        auto c = std::make_unique<Failing>();
        c->configure(agtest::parse(sumXml(name, "drops")).get());
        std::unique_ptr<CvXMLElement> e = agtest::parse(sumXml(name, "drops"));
        RWOrdered actions = e->getNamedElements("ACTION");
        std::unique_ptr<CvAgActionDef> a(c->createAction());
        a->configure(static_cast<CvXMLElement*>(actions.at(0)));
        c->addAction(a.release());
        c->columnMap()->defaultColumnName(c->name());
        Failing* raw = c.get();
        add(std::move(c));
        return raw;
    }
    std::vector<CvAgColDef*> columns() {
        RWEOrdered all;
        def->getColumns(all);
        std::vector<CvAgColDef*> out;
        for (size_t i = 0; i < all.entries(); ++i) out.push_back(static_cast<CvAgColDef*>(all.at(i)));
        return out;
    }
    // A loaded block of the task: cells 1 and 2 with their drops and calls.
    CvAgBlockResult block(const agtest::Rows& rows) {
        auto data = std::make_shared<agtest::Block>(
            agtest::Columns{{"cell", STRING}, {"drops", DOUBLE}, {"calls", DOUBLE}}, rows);
        keep.push_back(data);
        RWTime start(3280000000UL), end(3280000900UL);
        auto* b = new CvAgBlockDef(task, start, end);
        b->addTask(task);
        task->addExpectedResult(b->blockId());
        CvAgBlockResult r(new CvAgBlockResultBody(b, data->result.getGateway()));
        task->pushResult(r);
        for (CvAgColDef* c : columns()) c->validateExpressions(data->data);
        return r;
    }
    void start() {
        pool.startup();
        started = true;
    }
    std::string log() { return tvtest::readText(task->logPath().data()); }
    std::string cell(const char* column, const char* key) {
        CvAgPackage* out =
            dynamic_cast<CvAgPackage*>(task->resultGateway().findPackage("OUT"));
        CvColumn* c = out ? out->column(column) : nullptr;
        if (!c) return "no column";
        for (CvObjectBody* o : out->objects().objects())
            if (CvValue(out->keyColumn()->value(o->rowRef())).getString() == key)
                return CvValue(c->value(o->rowRef())).getString().data();
        return "absent";
    }
    // Every (column, block) unit in block order, each result counted on the task.
    int runAll(CvAgBlockProcessor& processor, const std::vector<CvAgBlockResult>& blocks) {
        std::vector<RWTIOUResult<CvAgBlockProcessorResult*>> ious;
        for (const CvAgBlockResult& b : blocks)
            for (CvAgColDef* c : columns()) ious.push_back(processor.processBlock(task, c, b));
        int n = 0;
        for (auto& iou : ious) {
            std::unique_ptr<CvAgBlockProcessorResult> r(redeemWithin(iou));
            EXPECT_EQ(r->getTask(), task);
            r->finishedBlock();
            ++n;
        }
        return n;
    }

    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    CvAgJob job{RWTime(3280000000UL)};
    CvAgTask* task = nullptr;
    CvAgDef* def = nullptr;
    CvAgServerPool pool{1, 1, 2};
    bool started = false;
    std::vector<std::shared_ptr<agtest::Block>> keep;
    const std::string idle = "(DL<W:0, A:0> AG<W:0, A:0> PA<W:0, A:0>)";
};

TEST_F(Units, ThreeColumnsOverTwoBlocksThenPostAggregation) {
    sums();
    CvAgBlockResult b1 = block({{"c1", "1", "10"}, {"c2", "2", "20"}});
    CvAgBlockResult b2 = block({{"c1", "4", "40"}});
    start();
    CvAgBlockProcessor processor(pool);
    EXPECT_EQ(runAll(processor, {b1, b2}), 6);
    EXPECT_EQ(task->exception(), nullptr);
    EXPECT_FALSE(task->anyBlocksPending());
    EXPECT_EQ(cell("Drops", "c1"), "5.0");
    EXPECT_EQ(cell("Calls", "c2"), "20.0");
    EXPECT_EQ(cell("Both", "c1"), "55.0");

    CvEnvironment("CV_AG_POSTAGGREGATIONDISPATCHER_TRACE").putEnv("1");
    tvtest::CaptureStderr err;
    CvAgPostAggregationProcessor post(pool);
    CvAgPostAggregationDispatcher dispatcher;
    dispatcher.startup();
    for (CvAgColDef* c : columns()) dispatcher.dispatch(post.processColumn(task, c));
    CvAgTask* ready = nullptr;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!ready && Clock::now() < end) {
        ready = dispatcher.dequeueTask(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ready, task);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(dispatcher.dequeueTask(0), nullptr);  // queued once
    dispatcher.shutdown();
    CvEnvironment("CV_AG_POSTAGGREGATIONDISPATCHER_TRACE").putEnv(nullptr);
    const std::string text = err.take();
    const size_t two = text.find("Task 7, 2 columns still awaiting post aggregation processing");
    const size_t one = text.find("Task 7, 1 columns still awaiting post aggregation processing");
    EXPECT_NE(two, std::string::npos) << text;
    EXPECT_NE(one, std::string::npos) << text;
    EXPECT_LT(two, one);
    EXPECT_EQ(count(log(), "Task 7 finished post aggregation. Dispatching..."), 1u);
    EXPECT_EQ(count(text, "CvAgServerPool::startedPostAggregation()"), 3u);
    EXPECT_EQ(count(text, "CvAgServerPool::finishedPostAggregation()"), 3u);
    EXPECT_EQ(std::string(pool.statusMessage().data()), idle);
}

TEST_F(Units, MissingOutputEntityFailsTheTaskAndLaterUnitsSkipTheWork) {
    sums();
    CvAgBlockResult b1 = block({{"c1", "1", "10"}});
    CvAgBlockResult b2 = block({{"c1", "4", "40"}});
    task->resultGateway();
    def->outEntity("NOPE");
    start();
    CvAgBlockProcessor processor(pool);
    tvtest::CaptureStderr err;
    EXPECT_EQ(runAll(processor, {b1, b2}), 6);
    const std::string text = err.take();
    ASSERT_NE(task->exception(), nullptr);
    EXPECT_EQ(std::string(task->exception()->why()).rfind("Unable to find destination Entity NOPE", 0),
              0u);
    const std::string context = "While aggregating data for T: 7/B:" +
                                std::to_string(b1.getBlockDef()->blockId()) +
                                "/C:Drops\nFilename = seven.xml";
    EXPECT_NE(std::string(task->exception()->context().data()).find(context), std::string::npos)
        << task->exception()->context().data();
    EXPECT_EQ(count(log(), "Unable to find destination Entity "), 1u) << log();
    EXPECT_EQ(count(log(), "While aggregating data for T: 7/B:"), 1u);
    ASSERT_NE(b1.exception(), nullptr);
    EXPECT_EQ(count(text, "CvAgServerPool::startedAggregation()"), 6u);
    EXPECT_EQ(count(text, "CvAgServerPool::finishedAggregation()"), 6u);
    EXPECT_EQ(std::string(pool.statusMessage().data()), idle);

    // Post-aggregation of the failed task: nothing is done and no time is added, but each
    // unit reports its start and finish and the task is still dispatched.
    CvAgPostAggregationProcessor post(pool);
    CvAgPostAggregationDispatcher dispatcher;
    const double before = columns()[0]->processingTime();
    for (CvAgColDef* c : columns()) {
        CvAgTask* t = redeemWithin(post.processColumn(task, c));
        dispatcher.checkAndDispatch(t);
    }
    EXPECT_EQ(columns()[0]->processingTime(), before);
    EXPECT_EQ(dispatcher.dequeueTask(0), task);
    EXPECT_EQ(std::string(pool.statusMessage().data()), idle);
}

// Failures outside the kit's family still report the finish (one worker, maxLoaders 1: a
// lost finish would hold the column for good), and fail the task.
TEST_F(Units, AnyFailureReportsTheFinishAndFailsTheTask) {
    Failing* bad = failing("Bad");
    bad->inAggregate = Failing::BadAlloc;
    CvAgBlockResult b1 = block({{"c1", "1", "10"}});
    CvAgBlockResult b2 = block({{"c1", "2", "20"}});
    start();
    CvAgBlockProcessor processor(pool);
    EXPECT_EQ(runAll(processor, {b1, b2}), 2);
    ASSERT_NE(task->exception(), nullptr);
    EXPECT_NE(std::string(task->exception()->why()).find("bad_alloc"), std::string::npos)
        << task->exception()->why();
    EXPECT_EQ(std::string(pool.statusMessage().data()), idle);
}

TEST_F(Units, FailedPostAggregationIsReportedTimedAndStillDispatched) {
    Failing* bad = failing("Bad");
    bad->inFinish = Failing::Runtime;
    CvAgBlockResult b1 = block({{"c1", "1", "10"}});
    start();
    CvAgBlockProcessor processor(pool);
    runAll(processor, {b1});
    ASSERT_EQ(task->exception(), nullptr);
    CvAgPostAggregationProcessor post(pool);
    CvAgPostAggregationDispatcher dispatcher;
    const double before = bad->processingTime();
    CvAgTask* t = redeemWithin(post.processColumn(task, bad));
    EXPECT_EQ(t, task);
    EXPECT_GT(bad->processingTime(), before);
    ASSERT_NE(task->exception(), nullptr);
    EXPECT_NE(log().find("Exception: finish exploded\nWhile post aggr data for T: 7/C:Bad"),
              std::string::npos)
        << log();
    dispatcher.checkAndDispatch(t);
    EXPECT_EQ(dispatcher.dequeueTask(0), task);
    EXPECT_EQ(std::string(pool.statusMessage().data()), idle);
}

// Workers aggregating different columns of one block record failures on it at once.
TEST(BlockResultFailure, SetFromSeveralThreadsAtOnce) {
    agtest::Block data({{"cell", STRING}}, {{"c1"}});
    CvAgBlockResult r = data.result;
    std::vector<std::thread> threads;
    std::atomic<int> seen{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int j = 0; j < 500; ++j) {
                CvException e(("failure " + std::to_string(i) + "/" + std::to_string(j)).c_str());
                r.setException(e);
                if (CvException* now = r.exception())
                    if (std::string(now->why()).rfind("failure ", 0) == 0) ++seen;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen.load(), 8 * 500);
    ASSERT_NE(r.exception(), nullptr);
}

}  // namespace
