// Alarm templates: one row by position, a short row, and the template query.
#include <gtest/gtest.h>

#include <string>

#include "alarmcore/alarmtemplate.h"
#include "alarmfixture.h"
#include "testing/thrown.h"

using alarmtest::row;

TEST(AlarmTemplate, ColumnsAreReadByPosition) {
    CvSaTemplate t(row({"12", "12", "4", "High calls", "301", "2", "Calls too high",
                        "Cell %ENTITY% has %MESSAGE%"}));
    EXPECT_EQ(t.key(), 12);
    EXPECT_EQ(t.templateTaskId, 12);
    EXPECT_EQ(t.templateId, 4);
    EXPECT_EQ(t.name, RWEString("High calls"));
    EXPECT_EQ(t.causeId, 301);
    EXPECT_EQ(t.alarmTypeId, 2);
    EXPECT_EQ(t.summary, RWEString("Calls too high"));
    EXPECT_EQ(t.message, RWEString("Cell %ENTITY% has %MESSAGE%"));
    // Keyed by the definition's task id, as the loader finds the definition.
    RWCollectableInt task(12);
    EXPECT_TRUE(t.isEqual(&task));

    EXPECT_NE(tvtest::messageOf([] { CvSaTemplate t(row({"12", "12", "4", "n", "1", "2", "s"})); }),
              "(no exception)");
}

TEST(AlarmTemplate, TheQueryOrdersTemplatesByTheirId) {
    EXPECT_EQ(CvSaTemplate::sqlQuery(),
              RWEString("select    sa_softalarm_snap.task_id,    sa_template_snap.task_id,    "
                        "sa_template_snap.sa_template_id,    sa_template_snap.name,    "
                        "sa_template_snap.causeid,    sa_template_snap.alarm_type_id,    "
                        "sa_template_snap.summary,    sa_template_snap.message    "
                        "from sa_softalarm_snap, sa_template_snap, sa_softalarm_tmp    "
                        "where sa_softalarm_snap.task_id = sa_softalarm_tmp.id    "
                        "and sa_template_snap.task_id = sa_softalarm_tmp.id    "
                        "order by sa_template_snap.sa_template_id "));
}
