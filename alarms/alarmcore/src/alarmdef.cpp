#include "alarmcore/alarmdef.h"

#include "completerow.h"
#include "kit/collections.h"
#include "kitext/stringcollection.h"

namespace {

constexpr int kColumns = 20;

// Only the exact text "Y" is yes.
int flag(const RWEStringCollection& row, int column) { return row.getString(column) == "Y" ? 1 : 0; }

}  // namespace

CvSaDef::CvSaDef(const RWEStringCollection& row)
    : RWCollectableInt(completeRow(row, kColumns).getInt(1)),
      taskId(row.getInt(1)),
      id(row.getInt(0)),
      name(row.getString(2)),
      userId(row.getInt(3)),
      userName(row.getString(4)),
      timeRangeId(row.getInt(7)),
      timeRangeValue(row.getInt(8)),
      excludeWeekends(flag(row, 9)),
      excludeHolidays(flag(row, 10)),
      active(flag(row, 11)),
      scenarioId(row.getInt(12)),
      scenarioName(row.getString(13)),
      queryId(row.getInt(14)),
      entityId(row.getInt(15)),
      entityName(row.getString(16)),
      autoClear(flag(row, 5)),
      alarmId(row.getInt(6)),
      frequencyId(row.getInt(17)),
      frequencySeconds(row.getInt(18)),
      timeSlices(row.getInt(19)) {}

CvSaDef::~CvSaDef() = default;

RWEString CvSaDef::sqlQuery() {
    return "select   sa_softalarm_snap.id,   sa_softalarm_snap.task_id,   sa_softalarm_snap.name,   "
           "sa_softalarm_snap.userid,   pm_user.name,   sa_softalarm_snap.auto_clear,\t\t"
           "sa_softalarm_snap.alarm_id,   sa_softalarm_snap.time_range_id,   "
           "sa_softalarm_snap.time_range_value,   sa_softalarm_snap.exclude_weekends,   "
           "sa_softalarm_snap.exclude_holidays,   sa_softalarm_snap.active,   "
           "sa_softalarm_snap.scenarioid,   pm_scenario.name,   pm_scenario.query_id,   "
           "sa_softalarm_snap.entity_id,   cvn_entity.entity_name,   "
           "sa_task_max_freq_tmp.frequency_id,   sa_task_max_freq_tmp.seconds,   "
           "pm_product_info.value   "
           "from   sa_softalarm_snap,   pm_user,   pm_scenario,   cvn_entity,   sa_softalarm_tmp,   "
           "sa_task_max_freq_tmp,   pm_product_info   "
           "where   sa_softalarm_snap.scenarioid = pm_scenario.id   "
           "and   sa_softalarm_snap.userid = pm_user.id   "
           "and   sa_softalarm_snap.entity_id = cvn_entity.entity_id   "
           "and   sa_softalarm_snap.task_id = sa_softalarm_tmp.id   "
           "and   sa_softalarm_snap.task_id = sa_task_max_freq_tmp.task_id   "
           "and   pm_product_info.property = 'TimeSlices' ";
}

void CvSaDef::addThreshold(CvSaThreshold* threshold) {
    if (threshold) _thresholds.emplace_back(threshold);
}

int CvSaDef::getThresholds(RWCollection& out) const {
    for (const auto& threshold : _thresholds) out.insert(threshold.get());
    return static_cast<int>(out.entries());
}

void CvSaDef::setAlarmTemplate(CvSaTemplate* alarmTemplate) {
    if (alarmTemplate != this->alarmTemplate.get()) this->alarmTemplate.reset(alarmTemplate);
}
