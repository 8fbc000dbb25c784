// The threaded gateway loader on the real pool with real threads. The batch size is read when
// the library loads, so each setting runs this program again as a child with the variables
// set (the *Child tests, skipped otherwise).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/db.h"
#include "dbrepo/dbrepository.h"
#include "formula/value.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/updaters.h"
#include "gwthreads/thrloader.h"
#include "kit/db.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the test repositories did, in order.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> starts;
    int running = 0;
    int mostRunning = 0;
    int ended = 0;
    void start(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        starts.push_back(name);
        mostRunning = std::max(mostRunning, ++running);
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        ++ended;
    }
};

// Reads nothing: runs for `millis` (leaving at a cancellation point when asked) or throws.
class TestRepository : public CvRepository {
  public:
    TestRepository(CvPackage* package, Journal& journal, int millis, bool boom)
        : CvRepository(package), _journal(journal), _millis(millis), _boom(boom) {}
    int read() override {
        _journal.start(name().data());
        struct End {
            Journal& j;
            ~End() { j.end(); }
        } end{_journal};
        if (_boom) throw CvException("boom");
        const auto until = Clock::now() + std::chrono::milliseconds(_millis);
        while (Clock::now() < until) {
            rwServiceCancellation();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }
    void xmlSchema(CvXMLElement*, int) override {}

  private:
    Journal& _journal;
    int _millis;
    bool _boom;
};

class NoRepositories : public CvRepositoryFactoryImp {
  public:
    CvRepository* create(CvRepository::Type, CvPackage*) override { return nullptr; }
};

// Database repositories, as the data server's factory chain makes them.
class DbRepositories : public CvRepositoryFactoryImp {
  public:
    CvRepository* create(CvRepository::Type type, CvPackage* package) override {
        return type == CvRepository::DATABASE ? new CvDbRepository(package, 4096, nullptr, 0, nullptr) : nullptr;
    }
};

// Exposes the phases a base loader drives.
class Loader : public CvThrGatewayLoader {
  public:
    using CvThrGatewayLoader::CvThrGatewayLoader;
    using CvThrGatewayLoader::loadBarrier;
    using CvThrGatewayLoader::loadPackage;
};

class Counter : public CvStatusProvider {
  public:
    void checkStatus(int mayThrow) override {
        ++calls;
        lastFlag = mayThrow;
        if (fail) throw CvException("Client disconnect");
    }
    int calls = 0, lastFlag = -1;
    bool fail = false;
};

struct Bench {
    CvGateway gateway;
    Journal journal;
    std::vector<std::unique_ptr<TestRepository>> repositories;
    // n repositories of `millis` each; the one at `boomAt` (from 1) throws at once.
    Bench(int n, int millis, int boomAt = 0) {
        for (int i = 1; i <= n; ++i) {
            CvPackage* p = gateway.addPackage(std::string("P").append(std::to_string(i)).c_str());
            repositories.push_back(std::make_unique<TestRepository>(p, journal, millis, i == boomAt));
        }
    }
    std::unique_ptr<Loader> loader(CvStatusProvider* status = nullptr) {
        CvServerPoolManager::common().allocate(CvThrGatewayLoader::POOL_NAME, 4);
        return std::make_unique<Loader>(gateway, CvRepositoryFactory(new NoRepositories), CvServerPoolManager::common(),
                                        status);
    }
};

std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(std::string("P").append(std::to_string(i)));
    return out;
}

// Without the test database the test fails under TELVORA_DB_REQUIRED and is skipped elsewhere.
#define REQUIRE_TEST_DATABASE()                                                            \
    do {                                                                                   \
        tvtest::useTestServer();                                                           \
        if (!tvtest::TestDatabase::instance().ok()) {                                      \
            if (std::getenv("TELVORA_DB_REQUIRED"))                                        \
                FAIL() << tvtest::TestDatabase::instance().error().data();                 \
            GTEST_SKIP() << tvtest::TestDatabase::instance().error().data();               \
        }                                                                                  \
    } while (0)

// A database repository on `package` whose query sleeps `seconds` on the server.
std::unique_ptr<CvDbRepository> sleeper(CvPackage* package, const char* seconds) {
    if (!package->column("id")) package->addAttributeColumn("id", INT);
    auto r = std::make_unique<CvDbRepository>(package, 4, nullptr, 0, nullptr);
    CvNamedValuePairs pairs;
    pairs.add("SID", tvtest::TestDatabase::instance().name());
    pairs.add("User", tvtest::envText("DBUSER"));
    pairs.add("Condition", std::string("from (select 1 as id from pg_sleep(").append(seconds).append(")) s").c_str());
    pairs.add("ConnectionPolicy", "VIRGIN");
    r->configure(pairs);
    r->addField("id", CvNamedValuePairs());
    return r;
}

// Active server queries whose text holds `text`, other than the asking one.
int activeQueries(RWDBConnection& admin, const std::string& text) {
    RWDBReader rd =
        admin
            .executeSql(("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%" + text +
                         "%' AND state = 'active' AND pid <> pg_backend_pid() AND datname = "
                         "current_database()")
                            .c_str())
            .table()
            .reader();
    int n = -1;
    if (rd()) rd >> n;
    return n;
}

// Creates `count` objects in its package, one every 2 ms, or throws at once when told to.
class FillerRepository : public CvRepository {
  public:
    FillerRepository(CvPackage* package, Journal& journal, int count, bool& boom)
        : CvRepository(package), _journal(journal), _count(count), _boom(boom) {}
    int read() override {
        _journal.start(name().data());
        struct End {
            Journal& j;
            ~End() { j.end(); }
        } end{_journal};
        if (_boom) throw CvException("boom");
        for (int i = 0; i < _count; ++i) {
            objectList().append(package()->createObject());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return objectList().entries();
    }
    void xmlSchema(CvXMLElement*, int) override {}

  private:
    Journal& _journal;
    int _count;
    bool& _boom;
};

// Fillers by package name: "F..." fails while `boom` is set, the others fill `count` objects.
class Fillers : public CvRepositoryFactoryImp {
  public:
    Fillers(Journal& journal, int count, bool& boom) : _journal(journal), _count(count), _boom(boom) {}
    CvRepository* create(CvRepository::Type, CvPackage* package) override {
        static bool never = false;
        const bool fails = package->collectionName().data()[0] == 'F';
        return new FillerRepository(package, _journal, _count, fails ? _boom : never);
    }

  private:
    Journal& _journal;
    int _count;
    bool& _boom;
};

// A gateway of fillers under a threaded loader on the common pool.
struct FilledGateway {
    CvGateway gateway;
    Journal journal;
    bool boom;
    std::unique_ptr<CvGatewayLoader> loader;
    FilledGateway(const std::vector<std::string>& packages, int count, bool fails) : boom(fails) {
        CvServerPoolManager::common().allocate(CvThrGatewayLoader::POOL_NAME, 4);
        loader = std::make_unique<CvThrGatewayLoader>(gateway, CvRepositoryFactory(new Fillers(journal, count, boom)),
                                                      CvServerPoolManager::common(), nullptr);
        for (const std::string& name : packages) {
            gateway.addPackage(name.c_str())->addAttributeColumn("id", INT);
            EXPECT_NE(loader->addRepository(name.c_str(), CvRepository::ASCII, name.c_str(), CvNamedValuePairs(),
                                            CvNamedValuePairs()),
                      nullptr);
        }
    }
    int objects(const char* package) { return gateway.findPackage(package)->nFilterables(); }
};

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

// ---------------------------------------------------------------- children

TEST(ThrLoaderChild, BatchesRunInQueuingOrder) {
    const int expected = std::atoi(env("EXPECT_MOST_RUNNING"));
    if (expected == 0) GTEST_SKIP() << "runs as a child of FirstBatchFollowsTheSettings";
    EXPECT_EQ(CvThrGatewayLoader::firstBatch(), expected);
    Bench bench(6, 100);
    auto loader = bench.loader();
    for (auto& r : bench.repositories) loader->loadPackage(r.get());
    EXPECT_TRUE(bench.journal.starts.empty());  // queuing hands nothing over
    loader->loadBarrier();
    EXPECT_EQ(bench.journal.ended, 6);
    EXPECT_EQ(bench.journal.mostRunning, expected);
    if (expected == 1) {
        EXPECT_EQ(bench.journal.starts, names(6));
    }
}

TEST(ThrLoaderChild, AFailureStopsTheTrickle) {
    if (std::string(env("EXPECT_MOST_RUNNING")) != "2") GTEST_SKIP() << "runs as a child with a batch of 2";
    Bench bench(5, 200, 3);
    auto loader = bench.loader();
    for (auto& r : bench.repositories) loader->loadPackage(r.get());
    try {
        loader->loadBarrier();
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()), "boom");
    }
    const auto start = Clock::now();
    loader.reset();  // stops what still runs
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    std::lock_guard<std::mutex> lock(bench.journal.mutex);
    EXPECT_EQ(std::count(bench.journal.starts.begin(), bench.journal.starts.end(), "P5"), 0);
    EXPECT_EQ(bench.journal.running, 0);
}

TEST(ThrLoaderChild, CancelledBarrierEndsTheDatabaseQueries) {
    if (std::string(env("EXPECT_MOST_RUNNING")) != "2") GTEST_SKIP() << "runs as a child with a batch of 2";
    REQUIRE_TEST_DATABASE();
    CvGateway gateway;
    std::vector<std::unique_ptr<CvDbRepository>> repositories;
    for (const char* name : {"SLOW1", "SLOW2"}) {
        CvPackage* p = gateway.addPackage(name);
        p->addAttributeColumn("id", INT);
        auto r = std::make_unique<CvDbRepository>(p, 4, nullptr, 0, nullptr);
        CvNamedValuePairs pairs;
        pairs.add("SID", tvtest::TestDatabase::instance().name());
        pairs.add("User", tvtest::envText("DBUSER"));
        pairs.add("Condition", "from (select 1 as id from pg_sleep(30)) s");
        pairs.add("ConnectionPolicy", "VIRGIN");
        r->configure(pairs);
        r->addField("id", CvNamedValuePairs());
        repositories.push_back(std::move(r));
    }
    RWDBConnection admin = tvtest::TestDatabase::instance().open().connection();
    auto sleeping = [&] { return activeQueries(admin, "pg_sleep(30)"); };
    CvServerPoolManager::common().allocate(CvThrGatewayLoader::POOL_NAME, 4);
    auto loader = std::make_unique<Loader>(gateway, CvRepositoryFactory(new NoRepositories),
                                           CvServerPoolManager::common(), nullptr);
    for (auto& r : repositories) loader->loadPackage(r.get());
    std::string outcome;
    tvtest::CaptureStderr trace;
    RWThread barrier = RWThreadFunction::make([&] {
        try {
            loader->loadBarrier();
            outcome = "returned";
        } catch (const RWCancellation&) {
            outcome = "cancelled";
        } catch (const CvException& e) {
            outcome = e.why();
        }
    });
    barrier.start();
    for (int i = 0; i < 500 && sleeping() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(sleeping(), 2) << outcome;
    const auto start = Clock::now();
    barrier.requestCancellation(0);
    barrier.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(outcome, "cancelled");
    const std::string text = trace.text();
    size_t cancels = 0;
    for (size_t at = 0; (at = text.find("Cancelling thread: Tx", at)) != std::string::npos; ++at) ++cancels;
    EXPECT_EQ(cancels, 2u) << text;
    EXPECT_NE(text.find("All package loads canceled"), std::string::npos) << text;
    EXPECT_GT(text.find("All package loads canceled"), text.rfind("Cancelling thread: Tx"));
    const auto destroy = Clock::now();
    loader.reset();
    EXPECT_LT(Clock::now() - destroy, std::chrono::seconds(10));
    for (int i = 0; i < 250 && sleeping() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sleeping(), 0);
}

TEST(ThrLoaderChild, AFailedLoadWaitsForItsRunningLoadsOnASharedPool) {
    if (std::string(env("EXPECT_MOST_RUNNING")) != "2") GTEST_SKIP() << "runs as a child with a batch of 2";
    // S1 and F go first; F fails at once while S1 still fills its package. Another loader
    // fills its own gateway on the same pool meanwhile.
    FilledGateway failing({"S1", "F", "S2"}, 150, true);
    FilledGateway other({"O1", "O2", "O3"}, 150, false);
    std::string otherOutcome = "returned";
    std::thread otherLoad([&] {
        try {
            other.loader->loadGateway();
        } catch (const CvException& e) {
            otherOutcome = e.why();
        }
    });
    std::string outcome = "returned";
    int stillRunning = -1;
    try {
        failing.loader->loadGateway();
    } catch (const CvException& e) {
        outcome = e.why();
        std::lock_guard<std::mutex> lock(failing.journal.mutex);
        stillRunning = failing.journal.running;
    }
    otherLoad.join();
    EXPECT_NE(outcome.find("boom"), std::string::npos) << outcome;
    // The failure reached the loader's caller, which tidied and cleaned, only after S1 ended.
    EXPECT_EQ(stillRunning, 0);
    {
        std::lock_guard<std::mutex> lock(failing.journal.mutex);
        EXPECT_EQ(std::count(failing.journal.starts.begin(), failing.journal.starts.end(), "S2"), 0);
    }
    for (const char* p : {"S1", "F", "S2"}) {
        EXPECT_EQ(failing.objects(p), 0) << p;
        EXPECT_EQ(failing.loader->findRepository(p)->objectList().entries(), 0) << p;
    }
    EXPECT_EQ(otherOutcome, "returned");
    for (const char* p : {"O1", "O2", "O3"}) EXPECT_EQ(other.objects(p), 150) << p;
    // The same loader loads again once its repositories read.
    failing.boom = false;
    failing.loader->loadGateway();
    for (const char* p : {"S1", "F", "S2"}) EXPECT_EQ(failing.objects(p), 150) << p;
}

TEST(ThrLoaderChild, CancellingCancelsOnlyThisLoadersRunningQueries) {
    if (std::string(env("EXPECT_MOST_RUNNING")) != "2") GTEST_SKIP() << "runs as a child with a batch of 2";
    REQUIRE_TEST_DATABASE();
    RWDBConnection admin = tvtest::TestDatabase::instance().open().connection();
    CvServerPoolManager::common().allocate(CvThrGatewayLoader::POOL_NAME, 4);
    const int threads = CvServerPoolManager::common().threads(CvThrGatewayLoader::POOL_NAME);
    // This loader's first batch: a short load, which ends and frees its pool thread, and a
    // long query.
    Bench bench(1, 300);
    std::unique_ptr<CvDbRepository> slow = sleeper(bench.gateway.addPackage("SLOW"), "30");
    auto loader = bench.loader();
    loader->loadPackage(bench.repositories[0].get());
    loader->loadPackage(slow.get());
    std::string outcome;
    RWThread barrier = RWThreadFunction::make([&] {
        try {
            loader->loadBarrier();
            outcome = "returned";
        } catch (const RWCancellation&) {
            outcome = "cancelled";
        } catch (const CvException& e) {
            outcome = e.why();
        }
    });
    barrier.start();
    for (int i = 0; i < 500 && (activeQueries(admin, "pg_sleep(30)") != 1 || bench.journal.ended != 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(activeQueries(admin, "pg_sleep(30)"), 1) << outcome;
    ASSERT_EQ(bench.journal.ended, 1);
    // Other loaders' queries now run on every other thread of the pool, the freed one too.
    struct Other {
        CvGateway gateway;
        std::unique_ptr<CvDbRepository> repository;
        std::unique_ptr<Loader> loader;
        std::string outcome;
        std::thread barrier;
    };
    std::vector<std::unique_ptr<Other>> others;
    for (int i = 0; i < threads - 1; ++i) {
        auto o = std::make_unique<Other>();
        o->repository = sleeper(o->gateway.addPackage("OTHER"), "3");
        o->loader = std::make_unique<Loader>(o->gateway, CvRepositoryFactory(new NoRepositories),
                                             CvServerPoolManager::common(), nullptr);
        o->loader->loadPackage(o->repository.get());
        Other* raw = o.get();
        o->barrier = std::thread([raw] {
            try {
                raw->loader->loadBarrier();
                raw->outcome = "returned";
            } catch (const CvException& e) {
                raw->outcome = e.why();
            }
        });
        others.push_back(std::move(o));
    }
    for (int i = 0; i < 250 && activeQueries(admin, "pg_sleep(3)") != threads - 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(activeQueries(admin, "pg_sleep(3)"), threads - 1);
    barrier.requestCancellation(0);
    barrier.join();
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(activeQueries(admin, "pg_sleep(30)"), 0);  // the barrier left after its query ended
    for (auto& o : others) {
        o->barrier.join();
        EXPECT_EQ(o->outcome, "returned");
        EXPECT_EQ(o->repository->objectList().entries(), 1);  // read, not yet uploaded
    }
}

// ---------------------------------------------------------------- in this process

TEST(ThrLoader, FirstBatchFollowsTheSettings) {
    struct Case {
        std::optional<std::string> maxTasks, poolSize;
        const char* most;
        bool traced;
    };
    for (const Case& c : std::vector<Case>{{"2", std::nullopt, "2", false},
                                           {std::nullopt, "4", "4", false},
                                           {std::nullopt, std::nullopt, "1", false},
                                           {"abc", std::nullopt, "1", true}}) {
        tvtest::EnvVar maxTasks("CV_MAX_TASK_THREADS", c.maxTasks);
        tvtest::EnvVar poolSize("CV_THREADPOOL_SIZE", c.poolSize);
        tvtest::EnvVar most("EXPECT_MOST_RUNNING", std::string(c.most));
        // With a batch of 2 the cancellation test reads the trace.
        tvtest::EnvVar trace("CVG_LOAD_TRACE", std::string(c.most) == "2" ? std::optional<std::string>("1") : std::nullopt);
        const tvtest::ProgramRun run =
            tvtest::runProgram({"/proc/self/exe", "--gtest_filter=ThrLoaderChild.*"}, {120000, "", false});
        EXPECT_EQ(run.status, 0) << c.most << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
        size_t lines = 0;
        for (size_t at = 0; (at = run.err.find("is below 1: 1 is used", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, c.traced ? 1u : 0u) << run.err;
    }
}

TEST(ThrLoader, EmptyBarrierAndTheStatusProvider) {
    Counter status;
    Bench bench(2, 50);
    auto loader = bench.loader(&status);
    loader->loadBarrier();
    EXPECT_EQ(status.calls, 1);
    EXPECT_EQ(status.lastFlag, 1);
    status.fail = true;
    for (auto& r : bench.repositories) loader->loadPackage(r.get());
    try {
        loader->loadBarrier();
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()), "Client disconnect");
    }
    EXPECT_EQ(bench.journal.ended, 2);  // after the phase's operations ended
    Loader quiet(bench.gateway, CvRepositoryFactory(new NoRepositories), CvServerPoolManager::common(), nullptr);
    quiet.checkStatus();  // no provider: nothing
}

TEST(ThrLoader, APoolThatGoesAwayFailsTheBarrier) {
    {
        Bench bench(3, 10);
        auto loader = bench.loader();
        for (auto& r : bench.repositories) loader->loadPackage(r.get());
        CvServerPoolManager::common().destroy(CvThrGatewayLoader::POOL_NAME);
        try {
            loader->loadBarrier();
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()), "No server pool named CvGateway");
        }
    }
    // Destroyed while the first runs: the next cannot be handed over and the barrier says so.
    Bench bench(3, 300);
    auto loader = bench.loader();
    for (auto& r : bench.repositories) loader->loadPackage(r.get());
    std::string outcome;
    std::thread barrier([&] {
        try {
            loader->loadBarrier();
            outcome = "returned";
        } catch (const CvException& e) {
            outcome = e.why();
        }
    });
    while (true) {
        std::lock_guard<std::mutex> lock(bench.journal.mutex);
        if (!bench.journal.starts.empty()) break;
    }
    CvServerPoolManager::common().destroy(CvThrGatewayLoader::POOL_NAME);
    barrier.join();
    EXPECT_EQ(outcome, "No server pool named CvGateway");
    loader.reset();
    EXPECT_EQ(bench.journal.running, 0);
}

TEST(ThrLoader, AFailedPhaseLeavesTheNextOneClean) {
    FilledGateway bench({"A", "F", "B"}, 20, true);
    for (int round = 0; round < 2; ++round) {
        try {
            bench.loader->loadGateway();
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_NE(std::string(e.why()).find("boom"), std::string::npos) << e.why();
        }
    }
    bench.boom = false;
    bench.loader->loadGateway();
    for (const char* p : {"A", "F", "B"}) EXPECT_EQ(bench.objects(p), 20) << p;
    // A pool that refuses work fails one phase, not the ones after it.
    CvServerPoolManager::common().destroy(CvThrGatewayLoader::POOL_NAME);
    EXPECT_THROW(bench.loader->loadGateway(), CvException);
    CvServerPoolManager::common().allocate(CvThrGatewayLoader::POOL_NAME, 4);
    const int before = bench.objects("A");
    CvAppendUpdater append;
    bench.loader->updatePackage("A", &append, nullptr);
    EXPECT_EQ(bench.objects("A"), before + 20);
}

TEST(ThrLoader, FactoryLoadsLikeTheBaseLoader) {
    REQUIRE_TEST_DATABASE();
    RWDBConnection admin = tvtest::TestDatabase::instance().open().connection();
    admin.executeSql("DROP TABLE IF EXISTS gl_cells; CREATE TABLE gl_cells (id int, name text);"
                     "INSERT INTO gl_cells SELECT g, 'cell-' || g FROM generate_series(1, 500) g");
    auto build = [&](CvGatewayLoaderFactory& factory, CvGateway& gateway) {
        std::unique_ptr<CvGatewayLoader> loader(
            factory.create(gateway, CvRepositoryFactory(new DbRepositories)));
        for (int i = 1; i <= 4; ++i) {
            const RWEString name = std::string("CELL").append(std::to_string(i)).c_str();
            CvPackage* p = gateway.addPackage(name);
            p->addAttributeColumn("id", INT);
            p->addAttributeColumn("name", STRING);
            CvNamedValuePairs group, cls;
            cls.add("SID", tvtest::TestDatabase::instance().name());
            cls.add("User", tvtest::envText("DBUSER"));
            cls.add("Condition", std::string("from gl_cells where id % 4 = ").append(std::to_string(i - 1)).c_str());
            CvRepository* r = loader->addRepository(name, CvRepository::DATABASE, name, group, cls);
            ASSERT_NE(r, nullptr);
            r->addField("id", CvNamedValuePairs());
            r->addField("name", CvNamedValuePairs());
        }
        loader->loadGateway();
    };
    CvGateway threaded, plain;
    CvThrGatewayLoaderFactory factory(3, nullptr);
    CvGatewayLoaderFactory base;
    build(factory, threaded);
    build(base, plain);
    EXPECT_EQ(CvServerPoolManager::common().threads(CvThrGatewayLoader::POOL_NAME) >= 3, true);
    for (int i = 1; i <= 4; ++i) {
        const RWEString name = std::string("CELL").append(std::to_string(i)).c_str();
        ASSERT_NE(threaded.findPackage(name), nullptr);
        EXPECT_EQ(threaded.findPackage(name)->nFilterables(), plain.findPackage(name)->nFilterables()) << name.data();
        EXPECT_EQ(threaded.findPackage(name)->nFilterables(), 125) << name.data();
    }
}
