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

}  // namespace
