#include "reportdefs/bhupdatereader.h"

#include "reportdefs/datetimescope.h"

namespace {

// The one value written into the statements: the id in decimal.
RWEString idText(int id) {
    return decimalText(id);
}

}  // namespace

BHUpdateReader::BHUpdateReader(DSConnection& connection, int id)
    : ReportDefReader(connection, id, "PM_DirectReport", "ReportId", "R") {}

BHUpdateReader::~BHUpdateReader() = default;

// The 53 columns of the report row. The scenario is outer-joined; the title is a concat so
// that an unknown span keeps "Network Element and ".
RWEString BHUpdateReader::reportDefSQL() const {
    RWEString sql(
        "select /*+ ORDERED */ active_task.task_id, active_task.job_id, "
        "concat('Network Element and ', decode(BH_ReportSpec.busyHourType, 'PABH3', 'Week', "
        "decode(PM_BusyHour.Span, 'D', 'Day', 'W', 'Week', 'M', 'Month'))),'NULL',"
        "to_char(active_job.job_time, 'YYYY-MM-DD HH24:MI:SS'),active_job.tzregion, "
        "CVN_Context.context_Id,bhFieldDef.entity_id,cv_frequency.frequency_id,"
        "cv_frequency.seconds,'Traffic',0,0,0,0,NULL,NULL,NULL,NULL,0,PM_BusyHour.MinRank - 1,"
        "PM_BusyHour.MaxRank - 1,BH_ReportSpec.ScenarioId,PM_Scenario.Name,PM_Scenario.Query_Id,"
        "NULL,PM_BusyHour.Name,'system',BH_ReportSpec.BusyHourId,PM_BusyHour.cluster_entity_id,"
        "bhFieldDef.entity_id,pm_busyhour.field_id,bhFieldName.Name,'0','N',NULL,0,0,"
        "'Busy Hour Update ('||pm_busyhour.name||')', "
        "decode(bh_parameter.skip_missing, 'Y', 'ECP', ''),-1, bh_reportspec.busyhourtype,"
        "0,0,0,0,0,0,0,NULL, 1, NULL, 0 "
        "FROM BH_ReportSpec LEFT JOIN PM_Scenario ON BH_ReportSpec.ScenarioId = PM_Scenario.Id, "
        "PM_BusyHour, cvd_field_def bhFieldDef, cvd_dict_name bhFieldName, CVN_Context, "
        "Active_Job, Active_Task, BH_Parameter, CV_Frequency "
        "WHERE BH_ReportSpec.BusyHourId = PM_BusyHour.Id "
        "AND BH_ReportSpec.Id = Active_Task.Task_Id AND Active_Task.Job_Id = Active_Job.Job_Id "
        "AND Active_Job.sched_fk = BH_Parameter.Id AND CVN_Context.context_use = 'R' "
        "AND bhFieldDef.field_id = PM_BusyHour.field_id "
        "AND bhFieldName.field_id = PM_BusyHour.field_id AND bhFieldName.namespace_id = 0 "
        "AND cv_frequency.tag = 'D' AND BH_ReportSpec.Id = ");
    sql += idText(_mainId);
    return sql;
}

RWEString BHUpdateReader::outputOptionsSQL() const {
    return "SELECT NULL,NULL,0,0,0,NULL,NULL,0,0,0,NULL,NULL,0,0,NULL,NULL,'N' FROM DUAL";
}

RWEString BHUpdateReader::templateSQL() const {
    return RWEString();
}

RWEString BHUpdateReader::bhHourRangeSQL() const {
    return RWEString();
}

RWEString BHUpdateReader::filterSQL() const {
    return RWEString();
}

// An absolute scope whose day has as many slices as the product property says.
RWEString BHUpdateReader::dtScopeSQL() const {
    RWEString sql("select ");
    sql += idText(_mainId);
    sql +=
        ", 'A', 1, 'I', 'I', 'I', 'I', 'I', 'I', 'I', 'I', 'I', VALUE, 'H', 0 FROM "
        "PM_PRODUCT_INFO WHERE PROPERTY = 'BusyHourTimeSlices'";
    return sql;
}

// The calendar rows as hour ranges in seconds of the day; slices are 1-based. The product
// is taken before the division, which integer arithmetic would otherwise bring to 0.
RWEString BHUpdateReader::dtScopeHoursSQL() const {
    RWEString sql(
        "select /*+ ORDERED */ row_number() over (), cal.reportspecid, "
        "TO_CHAR(cal.CalendarDate, 'YYYY-MM-DD'), (cal.FirstHour - 1) * 86400 / rs.dtperiod, "
        "(cal.LastHour - 1) * 86400 / rs.dtperiod FROM BH_Calendar cal, "
        "(select CAST(value AS integer) dtperiod  from pm_product_info where property = "
        "'BusyHourTimeSlices' ) rs where cal.reportspecid = ");
    sql += idText(_mainId);
    return sql;
}

// The snapshot attributes, and for each "...FieldID" (seq 0) its field's entity id as
// "...Entity" and its dictionary name as "...Name".
RWEString BHUpdateReader::attrNameValueSQL() const {
    const RWEString table = mainTableName();
    const RWEString join = mainTableJoin();
    // The snapshot rows of this task only: active_task holds every running task.
    const RWEString andId = andMainId() + " AND active_task.task_id = " + idText(_mainId) + " ";
    RWEString sql("SELECT  rav.name,  rav.value FROM ");
    sql += table;
    sql += " PM_REPORT,  PM_REPORTSPEC rs,  RG_SNAP_REPORT_ATTR rav,  ACTIVE_TASK ";
    sql += join;
    sql += " AND PM_REPORT.ReportSpecId = rs.Id  AND rav.task_id = active_task.task_id ";
    sql += andId;
    sql +=
        " UNION SELECT  substr( rav.name, 1, length( rav.name ) - 2 )||'Entity',  "
        "to_char( cvd_field_def.entity_id )  FROM ";
    sql += table;
    sql += " cvd_field_def,  PM_REPORT,  PM_REPORTSPEC rs,  RG_SNAP_REPORT_ATTR rav,  ACTIVE_TASK ";
    sql += join;
    sql +=
        " AND PM_REPORT.ReportSpecId = rs.Id  AND rav.task_id = active_task.task_Id  AND rav.name "
        "like '%FieldID'  AND rav.seq = 0  AND CAST(cvd_field_def.field_id AS text) = rav.value ";
    sql += andId;
    sql +=
        " UNION SELECT  substr( rav.name, 1, length( rav.name ) - 2 )||'Name',  "
        "cvd_dict_name.name FROM ";
    sql += table;
    sql +=
        " cvd_field_def,  cvd_dict_name,  PM_REPORT,  PM_REPORTSPEC rs,  RG_SNAP_REPORT_ATTR rav,  "
        "ACTIVE_TASK ";
    sql += join;
    sql +=
        " AND PM_REPORT.ReportSpecId = rs.Id  AND rav.task_id = active_task.task_Id  AND rav.name "
        "like '%FieldID'  AND rav.seq = 0  AND cvd_dict_name.field_id = cvd_field_def.field_id  "
        "AND cvd_dict_name.entity_id = cvd_field_def.entity_id  AND cvd_dict_name.namespace_id = "
        "0  AND CAST(cvd_field_def.field_id AS text) = rav.value ";
    sql += andId;
    return sql;
}
