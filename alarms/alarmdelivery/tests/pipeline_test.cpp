// The stages behind the report engine together: report results built in memory through
// the alarm generator, the archive loader (private cluster), the trap sender (a real
// snmptrapd) and the task sink; the job's client hears "Task Finished" and "Job Finished",
// sa_archive and SA_STATE hold the alarms and the traps arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarmdelivery/alarmgenerator.h"
#include "alarmdelivery/alarmloader.h"
#include "alarmdelivery/statetable.h"
#include "alarmdelivery/trapsender.h"
#include "dbext/localxmlquery.h"
#include "stagesupport.h"
#include "testing/trapreceiver.h"

using namespace deliverytest;
using namespace stagetest;

namespace {

class Pipeline : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        clearLogs();
        for (const char* sql : {"delete from sa_state", "delete from sa_archive", "delete from task_status"}) exec(sql);
    }
    void TearDown() override { RWEDBManager::tidy(); }
};

TEST_F(Pipeline, ReportResultsBecomeArchivedAlarmsAndTraps) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    Feed feed;
    CvSaAlarmGenerator generator(new CvSaStateTable(login(), nullptr), feed);
    CvSaAlarmLoader loader(generator, new LocalXMLQueryConnection(login(), "SaAlarmLoader"));
    CvSaSnmpTrapSender sender(loader, {{SocketAddress(receiver.address().c_str()), "2"}});
    CvSaTaskSink sink(sender);

    tvtest::Pair client;
    CvSaJob* j = job(81, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"), &client);
    Model model;
    model.instances = {{"17", "A=1", "cellA"}, {"18", "A=2", "cellB"}};
    model.current = {{"17", 0, "95"}, {"18", 0, "50"}};
    for (int n : {3, 4}) {
        auto* t = new CvSaTask(j, n * 10, n);
        j->addTask(t);
        DefSpec spec;
        spec.id = n * 10;
        spec.taskId = n;
        spec.templateId = n + 4;
        CvSaDef* def = definition(spec);
        def->addThreshold(leaf("Drops", 90, 2));
        t->alarmDef(def);
        t->setValueReportResult(result(t, model));
        feed.enqueueTask(t);
    }
    for (CvSaTaskProducer* stage : std::vector<CvSaTaskProducer*>{&sink, &sender, &loader, &generator})
        stage->startup();
    const std::string frames = framesUntil(client, "Job ");
    EXPECT_EQ(occurrences(frames, "Task Finished"), 2u) << frames;
    EXPECT_NE(frames.find("Job Finished"), std::string::npos) << frames;
    EXPECT_EQ(count("select count(*) from sa_archive where instance_id = 17 and perceived_severity = 2"), 2);
    EXPECT_EQ(count("select count(*) from sa_state where instance_id = 17 and sa_template_id in (7, 8)"), 2);
    EXPECT_EQ(count("select count(*) from task_status where job_id = 81 and status_code = 4"), 2);
    const std::vector<traptest::Trap> traps = receiver.traps(2);
    ASSERT_EQ(traps.size(), 2u);
    for (const traptest::Trap& trap : traps) {
        ASSERT_EQ(trap.bindings.size(), 11u);
        EXPECT_EQ(trap.bindings[7].value, "\"A=1\"");
        EXPECT_EQ(trap.bindings[4].value, "2");
    }
    for (CvSaTaskProducer* stage : std::vector<CvSaTaskProducer*>{&generator, &loader, &sender, &sink})
        stage->shutdown();
}

// The archive of the first job's batch fails: the raise trap used to go out while SA_STATE
// never had the alarm, and after a restart its clear never came. Now nothing of that batch
// is delivered and the state is taken back: the next job raises again, and after a restart
// the clearing job clears it. Every trap the manager gets matches SA_STATE.
TEST_F(Pipeline, AFailedArchiveDeliversNothingAndTheNextJobRaisesAgain) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    exec("CREATE OR REPLACE FUNCTION pipeline_refuse() RETURNS trigger LANGUAGE plpgsql AS"
         " $$ BEGIN RAISE EXCEPTION 'archive refused'; END $$");
    exec("CREATE TRIGGER pipeline_refuse BEFORE INSERT ON sa_archive_tmp FOR EACH ROW"
         " EXECUTE FUNCTION pipeline_refuse()");
    struct Engine {
        Feed feed;
        CvSaAlarmGenerator generator;
        CvSaAlarmLoader loader;
        CvSaSnmpTrapSender sender;
        CvSaTaskSink sink;
        Engine(const DbConnectionDef& db, const std::string& manager)
            : generator(new CvSaStateTable(db, nullptr), feed),
              loader(generator, new LocalXMLQueryConnection(db, "SaAlarmLoader")),
              sender(loader, {{SocketAddress(manager.c_str()), "2"}}),
              sink(sender) {
            loader.stateTable(generator.stateTable());
            for (CvSaTaskProducer* stage : std::vector<CvSaTaskProducer*>{&sink, &sender, &loader, &generator})
                stage->startup();
        }
        ~Engine() {
            for (CvSaTaskProducer* stage : std::vector<CvSaTaskProducer*>{&generator, &loader, &sender, &sink})
                stage->shutdown();
        }
        // One job of one task over instance 17 with `drops`; the job's frames.
        std::string job(int id, const char* drops) {
            tvtest::Pair client;
            CvSaJob* j = stagetest::job(id, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"), &client);
            Model model;
            model.instances = {{"17", "A=1", "cellA"}};
            model.current = {{"17", 0, drops}};
            auto* t = new CvSaTask(j, 30, 3);
            j->addTask(t);
            DefSpec spec;
            spec.id = 30;
            spec.taskId = 3;
            spec.templateId = 7;
            CvSaDef* def = definition(spec);
            def->addThreshold(leaf("Drops", 90, 2));
            t->alarmDef(def);
            t->setValueReportResult(result(t, model));
            feed.enqueueTask(t);
            return framesUntil(client, "Job ");
        }
    };
    const std::string state = "select count(*) from sa_state where instance_id = 17 and sa_template_id = 7";
    auto engine = std::make_unique<Engine>(login(), receiver.address());
    const std::string failed = engine->job(91, "95");
    EXPECT_NE(failed.find("Task Failed"), std::string::npos) << failed;
    EXPECT_EQ(count(state), 0);
    exec("DROP TRIGGER pipeline_refuse ON sa_archive_tmp");
    // The same engine: the alarm is raised again, archived, and its trap is the first.
    EXPECT_NE(engine->job(92, "95").find("Task Finished"), std::string::npos);
    EXPECT_EQ(count(state), 1);
    std::vector<traptest::Trap> traps = receiver.traps(1);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].bindings[4].value, "2");
    // Restarted (the state read from SA_STATE), the clearing job clears it.
    engine = std::make_unique<Engine>(login(), receiver.address());
    EXPECT_NE(engine->job(93, "50").find("Task Finished"), std::string::npos);
    EXPECT_EQ(count(state), 0);
    traps = receiver.traps(2);
    ASSERT_EQ(traps.size(), 2u);
    EXPECT_EQ(traps[1].bindings[4].value, "0");
    engine.reset();
}

}  // namespace
