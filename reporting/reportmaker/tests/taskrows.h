// The rows the report tests compare, as SQL over the run fixture's tables (header only).
#pragma once

#include <string>

namespace reportrows {

// The count of task `task`'s rows in the work tables that cleanTaskData empties.
inline std::string workRowsSql(int task) {
    const std::string t = std::to_string(task);
    return "SELECT (SELECT count(*) FROM rg_dtscope WHERE task_id = " + t +
           ") + (SELECT count(*) FROM rg_trunc WHERE task_id = " + t +
           ") + (SELECT count(*) FROM rg_tstamp_range WHERE task_id = " + t +
           ") + (SELECT count(*) FROM rg_scenario WHERE task_id = " + t + ")";
}

// Every hour of both cells as cvn_cell holds them: "cell|time|calls|drops", joined by ",".
inline const char* tableRowsSql() {
    return "SELECT string_agg(instance_id || '|' || to_char(tstamp, 'YYYY/MM/DD HH24:MI:SS') || '|' || calls"
           " || '|' || drops, ',' ORDER BY instance_id, tstamp) FROM cvn_cell";
}

}  // namespace reportrows
