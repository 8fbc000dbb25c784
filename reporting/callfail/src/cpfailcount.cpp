#include "callfail/cpfailcount.h"

#include <cctype>

#include "kitext/exception.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sqlhelp/select.h"

namespace {

const RWEString left(sqlhelp::LEFT_VIEW);

RWEString column(const char* name) { return left + "." + name; }

bool blank(const RWEString& text) {
    for (size_t i = 0; i < text.length(); ++i)
        if (!std::isspace(static_cast<unsigned char>(text.data()[i]))) return false;
    return true;
}

// The two ends of a handoff as the summary groups them.
const char* const ends[] = {"from_systemid", "from_ecp",  "from_cell",           "from_phy_antenna_face",
                            "from_server_grp_no", "to_systemid", "to_ecp", "to_cell",
                            "to_phy_antenna_face", "to_server_grp_no"};

}  // namespace

CPFailCount::~CPFailCount() = default;

CPFailCount* CPFailFactory::create(CPFailCountType type, RWEString /*dn*/) {
    if (type == CPFAIL_HANDOFF) return new CPFailHandoffAnalysis(CPFailHandoff::BothCells);
    return nullptr;
}

RWEString CPFailHandoff::handoffRows(const RWEString& taskId, int entityId, const RWEString& betweenTimes) const {
    const RWEString task = sqlhelp::sqlInteger(taskId);
    if (blank(betweenTimes))
        throw CvException("CPFailHandoff: the report of task " + task + " has no time range");
    RWEString cell;
    switch (_summaryType) {
        case OldCell: cell = " = " + column("from_instance_id"); break;
        case NewCell: cell = " = " + column("to_instance_id"); break;
        default: cell = " IN (" + column("from_instance_id") + ", " + column("to_instance_id") + ")"; break;
    }
    RWEString text = "FROM cvn_cpf_handoff " + left + " WHERE EXISTS (SELECT 1 FROM rg_scenario WHERE " +
                     "rg_scenario.task_id = " + task;
    if (entityId) text += " AND rg_scenario.entity_id = " + RWEString(entityId);
    text += " AND rg_scenario.instance_id" + cell + ") AND " + column("from_tstamp") + " " + betweenTimes;
    return text;
}

void CPFailHandoffAnalysis::buildFields(ReportGatewayBuilder& builder) const {
    builder.dbAddField("rowid", "INT", column("handoff_id"));
    builder.dbAddField("from_tstamp", "STRING", "to_char(" + column("from_tstamp") + ", 'YYYY-MM-DD HH24:MI:SS')");
    builder.dbAddField("dir_no", "INT", column("dir_no"));
    builder.dbAddField("serial_no", "INT", column("serial_no"));
    for (const char* end : ends) builder.dbAddField(end, "INT", column(end));
    builder.dbAddField("to_mesgname", "STRING", column("to_mesgname"));
    builder.dbAddField("from_mesgname", "STRING", column("from_mesgname"));
}

RWEString CPFailHandoffAnalysis::condition(const RWEString& taskId, int entityId, const RWEString& betweenTimes,
                                           CvTimeAggregation) const {
    return handoffRows(taskId, entityId, betweenTimes);
}

void CPFailHandoffSummary::buildFields(ReportGatewayBuilder& builder) const {
    builder.dbAddField("failure_count", "INT", "count(*)");
    for (const char* end : ends) builder.dbAddField(end, "INT", column(end));
    builder.dbAddField("to_failure_mesg", "STRING", column("to_mesgname"));
}

RWEString CPFailHandoffSummary::condition(const RWEString& taskId, int entityId, const RWEString& betweenTimes,
                                          CvTimeAggregation) const {
    RWEString text = handoffRows(taskId, entityId, betweenTimes) + " GROUP BY ";
    for (const char* end : ends) text += column(end) + ", ";
    return text + column("to_mesgname");
}
