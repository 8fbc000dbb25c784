#include "alarmcore/alarmtemplate.h"

#include "completerow.h"
#include "kitext/stringcollection.h"

namespace {

constexpr int kColumns = 8;

}  // namespace

CvSaTemplate::CvSaTemplate(const RWEStringCollection& row)
    : RWCollectableInt(completeRow(row, kColumns).getInt(0)),
      templateTaskId(row.getInt(1)),
      templateId(row.getInt(2)),
      name(row.getString(3)),
      causeId(row.getInt(4)),
      alarmTypeId(row.getInt(5)),
      summary(row.getString(6)),
      message(row.getString(7)) {}

CvSaTemplate::~CvSaTemplate() = default;

// Ordered by template id, so that where a definition has two templates the same one wins
// on every run.
RWEString CvSaTemplate::sqlQuery() {
    return "select    sa_softalarm_snap.task_id,    sa_template_snap.task_id,    "
           "sa_template_snap.sa_template_id,    sa_template_snap.name,    "
           "sa_template_snap.causeid,    sa_template_snap.alarm_type_id,    "
           "sa_template_snap.summary,    sa_template_snap.message    "
           "from sa_softalarm_snap, sa_template_snap, sa_softalarm_tmp    "
           "where sa_softalarm_snap.task_id = sa_softalarm_tmp.id    "
           "and sa_template_snap.task_id = sa_softalarm_tmp.id    "
           "order by sa_template_snap.sa_template_id ";
}
