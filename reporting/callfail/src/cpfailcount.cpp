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

CPFailCount* CPFailFactory::create(CPFailCountType type, RWEString dn) {
    if (type == CPFAIL_HANDOFF) return new CPFailHandoffAnalysis(CPFailHandoff::BothCells);
    if ((type >= 1 && type <= 6) || type == 20 || type == 21) return new CPFailElementCount(type, dn);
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

// ---------------------------------------------------------------- element counts

CPFailElementCount::CPFailElementCount(int type, const RWEString& dn) : _type(type), _dn(dn) {
    for (size_t i = 0; i < dn.length(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(dn.data()[i])))
            throw CvException("CPFailElementCount: the directory number is not digits only: " + dn);
}

RWEString CPFailElementCount::entityName() const {
    if (pcmd()) return "ECP";
    return _type == 1 ? "Cell" : "VoiceLAF";
}

RWEString CPFailElementCount::rowsOfCount() const {
    RWEString text = column("count_type") + " = " + RWEString(_type);
    if (!_dn.isNull()) text += " AND " + column("dir_no") + " = '" + _dn + "'";
    return text;
}

RWEString CPFailElementCount::summaryFromClause() const {
    if (pcmd())
        return "FROM cvn_cpf_pcmd " + left + ", rg_scenario, rg_dtscope WHERE " + column("instance_id") +
               " = rg_scenario.instance_id AND " + rowsOfCount();
    return "FROM cvn_cpf_count " + left + ", rg_scenario, rg_dtscope WHERE " + column("instance_id") +
           " = rg_scenario.instance_id AND " + column("mtstamp") + " = rg_dtscope.tstamp AND " + rowsOfCount();
}

RWEString CPFailElementCount::summaryGroupBy() const {
    // A PCMD record counts once, whatever the scope's time stamps.
    return pcmd() ? column("record_id") + ", " + column("instance_id") : column("instance_id");
}

void CPFailElementCount::buildSummaryFields(ReportGatewayBuilder& builder) const {
    builder.dbAddField("instance_id", "INT", column("instance_id"));
}

void CPFailElementCount::buildFields(ReportGatewayBuilder& builder) const {
    const RWEString time = column(pcmd() ? "tstamp" : "mtstamp");
    builder.dbAddField("instance_id", "INT", column("instance_id"));
    builder.dbAddField("tstamp", "STRING", "to_char(" + time + ", 'YYYY-MM-DD HH24:MI:SS')");
    builder.dbAddField("TotalFailures", "INT", pcmd() ? RWEString("count(*)") : "sum(" + column("totalfailures") + ")");
}

RWEString CPFailElementCount::condition(const RWEString& taskId, int entityId, const RWEString& betweenTimes,
                                        CvTimeAggregation) const {
    const RWEString task = sqlhelp::sqlInteger(taskId);
    if (blank(betweenTimes))
        throw CvException("CPFailElementCount: the report of task " + task + " has no time range");
    const RWEString time = column(pcmd() ? "tstamp" : "mtstamp");
    RWEString text = "FROM " + RWEString(pcmd() ? "cvn_cpf_pcmd " : "cvn_cpf_count ") + left + " WHERE " +
                     rowsOfCount() + " AND EXISTS (SELECT 1 FROM rg_scenario WHERE rg_scenario.task_id = " + task;
    if (entityId) text += " AND rg_scenario.entity_id = " + RWEString(entityId);
    text += " AND rg_scenario.instance_id = " + column("instance_id") + ") AND " + time + " " + betweenTimes;
    return text + " GROUP BY " + column("instance_id") + ", " + time;
}
