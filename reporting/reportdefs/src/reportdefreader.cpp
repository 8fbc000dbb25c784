#include "reportdefs/reportdefreader.h"

#include <cctype>

#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/dtscopereader.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/storedsummary.h"
#include "tracelog/trace.h"

namespace {

const CvEnvironment traceReader("CV_TRACE_REPORTREADER");

// Writes the finished statement when the switch reads as a non-zero integer.
const RWEString& traced(const char* function, const RWEString& statement) {
    if (traceReader.intValue() != 0) CvTraceStatic::output(function, statement.data());
    return statement;
}

// The text of the query, for the context of a failure.
RWEString queryText(CvXMLQuery& query) {
    return CvXMLio::writeToString(&query.element());
}

void addContext(CvException& failure, CvXMLQuery& query, const RWEString& answer) {
    failure.context(queryText(query));
    failure.context("Result: ");
    failure.context(answer);
}

// Sends the query and feeds its answer to the target.
RWEString runInto(DSConnection& connection, CvXMLQuery& query, XMLResponseTarget& target,
                  RWEString& answer) {
    answer = connection.runQueryString(&query.element());
    XMLResponse parser(&target);
    parser.parse(answer, FlatXMLResponse::START);
    return answer;
}

// The longest table name a database identifier allows.
constexpr size_t maxTableName = 63;

}  // namespace

bool ReportDefReader::isContextUse(const RWEString& text) {
    return text.length() == 1 && std::isalpha(static_cast<unsigned char>(text[0])) != 0;
}

bool ReportDefReader::isTableName(const RWEString& text) {
    if (text.isNull() || text.length() > maxTableName) return false;
    if (std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
    for (size_t i = 1; i < text.length(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) == 0 && c != '_') return false;
    }
    return true;
}

ReportDefReader::ReportDefReader(DSConnection& connection, int mainId, const RWEString& mainTable,
                                 const RWEString& keyColumn, const RWEString& contextUse)
    : _contextUse(contextUse),
      _connection(connection),
      _mainId(mainId),
      _mainTable(mainTable),
      _keyColumn(keyColumn) {
    if (!isTableName(_mainTable)) {
        RWEString message(
            "Report definition reader: the main table name is not a plain table name: ");
        message += _mainTable;
        throw CvException(message);
    }
    if (!isContextUse(_contextUse)) {
        RWEString message("Report definition reader: the context use is not one letter: ");
        message += _contextUse;
        throw CvException(message);
    }
}

ReportDefReader::~ReportDefReader() = default;

// Main-table pieces of a table that references PM_Report by reportId.

RWEString ReportDefReader::mainTableId() const {
    RWEString text(_mainTable);
    text += ".Id, ";
    return text;
}

RWEString ReportDefReader::mainTableJobId() const {
    RWEString text(_mainTable);
    text += ".Id, ";
    return text;
}

RWEString ReportDefReader::mainTableName() const {
    RWEString text(_mainTable);
    text += ", ";
    return text;
}

RWEString ReportDefReader::mainTableJoin() const {
    RWEString text("WHERE PM_Report.Id = ");
    text += _mainTable;
    text += ".reportId ";
    return text;
}

RWEString ReportDefReader::andMainId() const {
    RWEString text("AND ");
    text += _mainTable;
    text += ".Id = ";
    text += decimalText(_mainId);
    return text;
}

RWEString ReportDefReader::snapReportDefTable() const {
    return "PM_Report";
}

RWEString ReportDefReader::contextUse() const {
    return _contextUse;
}

// The statements. The outer joins are LEFT JOIN LATERAL items after the comma list, so that
// their conditions may name any earlier item.

RWEString ReportDefReader::reportDefSQL() const {
    const RWEString snap = snapReportDefTable();
    const RWEString use = contextUse();
    if (!isContextUse(use)) {
        RWEString message("Report definition reader: the context use is not one letter: ");
        message += use;
        throw CvException(message);
    }
    RWEString sql("select /*+ ORDERED */ ");
    sql += mainTableId();
    sql += mainTableJobId();
    sql +=
        "gb.GroupBy,PM_Report.FileName,to_char( active_job.job_time, 'YYYY-MM-DD HH24:MI:SS' ),"
        "active_job.tzregion, CVN_Context.context_Id,PM_Template.entity_id,gb.frequency_id,";
    sql +=
        "cv_frequency.seconds,rs.ReportKind,decode(rs.DoIndividual, 'Y', 1, "
        "0),decode(rs.DoSummary, 'Y', 1, 0),"
        "decode(rs.ReportKind,'Z', 1, 'A', 1, 'G', 1, 0),decode(rs.DoMissingData, 'Y', 1, "
        "0),rs.IndSortType,"
        "rs.SumSortType,rs.IndGraphType,rs.SumGraphType,decode(rs.DoStored, 'Y', 1, 0),rs.RangeMin "
        "- 1,"
        "rs.RangeMax - 1,";
    sql += snap;
    sql +=
        ".ScenarioId,PM_Scenario.Name,PM_Scenario.Query_Id,rs.BHSCENARIO_ID,cv_client.get_folder_"
        "path("
        "pm_report.folderId),PM_User.Name,bhr.id,rs.cluster_entity_id,cvd_field_def.entity_id,"
        "cvd_field_def.field_id, cvd_dict_name.name,nvl(to_char(summary.Id), "
        "'0'),nvl(summary.span, 'N'),"
        "rs.DN,rs.Threshold,rs.CPFailCountTypeId,PM_Report.Name,'',PM_User.Id, "
        "PM_DimensionType.Name,"
        "rs.FORECASTTHRESHOLD,rs.CURRENTTHRESHOLD,rs.FINALTHRESHOLD,rs.CORRELATIONTHRESHOLD,rs."
        "N1DAYS,"
        "rs.N2DAYS,rs.N3DAYS,decode(pm_pabh.id, null, 0, 1),0, ";
    sql += snap;
    sql +=
        ".ReportType, 0, cv_client.get_folder_path(pm_scenario.folderId), PM_Template.name, "
        "cv_client.get_folder_path(pm_template.folderId) ";
    sql += " FROM ";
    sql += mainTableName();
    sql +=
        " PM_Report,  PM_Template,  PM_Scenario,  PM_User,  active_job,  PM_Schedule,  CVN_Context,"
        "  PM_GroupBy gb,  (SELECT id from pm_groupby where GROUPBY ='Network Element and Hour') "
        "gbhr,"
        "  (SELECT id from pm_groupby where GROUPBY ='Network Element and Day') gbdy ";
    sql += " LEFT JOIN LATERAL (SELECT * FROM PM_ReportSpec rs WHERE ";
    sql += snap;
    sql +=
        ".ReportSpecId = rs.Id) rs ON true"
        " LEFT JOIN LATERAL (SELECT * FROM PM_Stored_BHV bhr WHERE bhr.id = rs.busyHourId) bhr ON "
        "true"
        " LEFT JOIN LATERAL (SELECT * FROM PM_Stored_SMV summary WHERE summary.id = rs.busyHourId) "
        "summary ON true"
        " LEFT JOIN LATERAL (SELECT * FROM PM_PABH WHERE pm_pabh.id = rs.busyHourId) PM_PABH ON "
        "true"
        " LEFT JOIN LATERAL (SELECT * FROM cvd_field_def WHERE cvd_field_def.field_id = "
        "rs.field_id)"
        " cvd_field_def ON true"
        " LEFT JOIN LATERAL (SELECT * FROM cvd_dict_name WHERE cvd_dict_name.field_id = "
        "cvd_field_def.field_id)"
        " cvd_dict_name ON true"
        " LEFT JOIN LATERAL (SELECT * FROM cv_frequency WHERE cv_frequency.frequency_id = "
        "gb.frequency_id)"
        " cv_frequency ON true"
        " LEFT JOIN LATERAL (SELECT * FROM PM_DimensionType WHERE rs.dimensionTypeId = "
        "pm_dimensionType.Id)"
        " PM_DimensionType ON true ";
    sql += mainTableJoin();
    sql +=
        "AND nvl(cvd_dict_name.namespace_id,0)  = 0 AND gb.id = nvl(rs.groupById, "
        "decode(rs.reportKind, 'H', "
        "gbhr.id, gbdy.id ))  AND active_task.job_id = active_job.job_id  AND ";
    sql += snap;
    sql += ".TemplateId = PM_Template.Id AND ";
    sql += snap;
    sql +=
        ".ScenarioId = PM_Scenario.Id AND PM_User.Id = PM_Schedule.UserId AND PM_Schedule.Id = "
        "Active_Job.Sched_FK AND CVN_Context.context_use = '";
    sql += use;
    sql += "' ";
    sql += andMainId();
    return traced("ReportDefReader::reportDefSQL", sql);
}

RWEString ReportDefReader::outputOptionsSQL() const {
    const RWEString snap = snapReportDefTable();
    RWEString sql(
        "SELECT  PM_PageSetup.Orientation,  PM_PageSetup.ScalingType,  "
        "PM_PageSetup.ReductionRatio,  "
        "PM_PageSetup.PagesWide,  PM_PageSetup.PagesTall,  decode(PM_PageSetup.StyleSheet,         "
        "'<None>', NULL, "
        "PM_PageSetup.StyleSheet),  PM_PageSetup.UserMacro,  decode(PM_Destination.ToDisplay, 'Y', "
        "1, 0),  "
        "decode(PM_Destination.ToPrinter, 'Y', 1, 0),  decode(PM_Destination.ToFile,    'Y', 1, "
        "0),  "
        "PM_Destination.Delimiter,  PM_Destination.Directory,  decode(PM_FileFormat.ExcelFormat, "
        "'Y', 1, 0),  "
        "PM_FileFormat.FileFormat,  PM_FileFormat.Name,  PM_PageSetup.SplitKey, 'N' FROM ");
    sql += mainTableName();
    sql += " PM_Report,  PM_Destination,  PM_PageSetup,  PM_FileFormat ";
    sql += mainTableJoin();
    sql += "AND ";
    sql += snap;
    sql += ".DestinationId = PM_Destination.Id  AND ";
    sql += snap;
    sql += ".PageSetupId = PM_PageSetup.Id  AND PM_Destination.FormatId = PM_FileFormat.Id ";
    sql += andMainId();
    return traced("ReportDefReader::outputOptionsSQL", sql);
}

RWEString ReportDefReader::attrNameValueSQL() const {
    const RWEString name = mainTableName();
    const RWEString join = mainTableJoin();
    const RWEString andId = andMainId();
    RWEString from(" FROM ");
    from += name;
    from += " PM_REPORT,  RG_SNAP_REPORT_ATTR rav ";
    from += join;
    from += " AND rav.task_id = active_task.task_id  AND rav.name IN( 'NHAttemptsEntity' ) ";
    from += andId;

    RWEString sql("select name, value, seq FROM (");
    sql += "SELECT  rav.name,  rav.seq,  rav.value FROM ";
    sql += name;
    sql += " PM_REPORT,  RG_SNAP_REPORT_ATTR rav ";
    sql += join;
    sql += " AND rav.task_id = active_task.task_id  AND rav.name NOT IN ( 'NHAttemptsFieldID' ) ";
    sql += andId;
    sql +=
        " UNION  SELECT rav.name || '.FieldId',  rav.seq,  cv_client_parse.get_field_id( rav.value "
        ") ";
    sql += from;
    sql +=
        " UNION  SELECT rav.name || '.FieldName',  rav.seq,   cv_client_parse.get_field_name( "
        "rav.value ) ";
    sql += from;
    sql +=
        " UNION  SELECT rav.name || '.EntityId',  rav.seq,  cv_client_parse.get_entity_id( "
        "rav.value ) ";
    sql += from;
    sql +=
        " UNION  SELECT rav.name || '.EntityName',  rav.seq,  cv_client_parse.get_entity_name( "
        "rav.value ) ";
    sql += from;
    // A subquery in FROM needs a name here.
    sql += ") rav_all order by name DESC, seq";
    return sql;
}

RWEString ReportDefReader::templateSQL() const {
    RWEString sql(
        "select /*+ ORDERED */ PM_TemplateField.TemplateId || ':' || PM_TemplateField.Ordinal || "
        "':' || ");
    sql += mainTableId();
    sql +=
        "PM_TemplateField.Ordinal, cvd_dict_name.name, PM_TemplateField.field_id, "
        "cvd_dict_name.name, "
        "cvd_field_def.entity_id, PM_TemplateField.SortOrder, decode(PM_TemplateField.IsShown, "
        "'Y', 1, 0), "
        "cvd_dict_name.Report_Header, cvd_dict_name.Report_Header2, "
        "pm_TemplateField.comment_attr_name, "
        "decode( pm_TemplateField.comment_attr_name, NULL, NULL,  "
        "templatefield_fx.get_column_value(    "
        "PM_TemplateField.field_id, PM_TemplateField.comment_attr_name ) )FROM ";
    sql += mainTableName();
    sql += "PM_Report, PM_TemplateField, cvd_field_def, cvd_dict_name ";
    sql += mainTableJoin();
    sql +=
        "AND PM_Report.TemplateId = PM_TemplateField.TemplateId AND cvd_field_def.field_id = "
        "pm_templatefield.field_id AND cvd_field_def.field_id = cvd_dict_name.field_id AND "
        "cvd_dict_name.namespace_id = 0 ";
    sql += andMainId();
    return traced("ReportDefReader::templateSQL", sql);
}

RWEString ReportDefReader::filterSQL() const {
    RWEString sql(
        "select PM_Filter.TemplateId,PM_Filter.TemplateId || ':' || PM_Filter.FieldOrdinal || ':' "
        "|| ");
    sql += mainTableId();
    sql += " PM_Filter.Ordinal,PM_Filter.Criteria FROM ";
    sql += mainTableName();
    sql += "PM_Report, PM_Filter, PM_TemplateField ";
    sql += mainTableJoin();
    sql +=
        "AND   PM_Report.TemplateId = PM_TemplateField.TemplateId AND   PM_Filter.TemplateId = "
        "PM_TemplateField.TemplateId AND   PM_Filter.fieldordinal = PM_TemplateField.ordinal ";
    sql += andMainId();
    return traced("ReportDefReader::filterSQL", sql);
}

RWEString ReportDefReader::dtScopeSQL() const {
    static const char* const days[] = {"Sundays",   "Mondays", "Tuesdays", "Wednesdays",
                                       "Thursdays", "Fridays", "Saturdays"};
    RWEString sql("select /*+ ORDERED */ PM_DTScope.Id, ");
    sql +=
        "decode(PM_DTScope.ScopeType, 'C', 'A',  decode(PM_DTScope.IncludeCurrent, 'Y', 'C', 'P'))";
    sql += ",\ndecode(PM_DTScope.SameHoursEachDay, 'Y', 1, 0)";
    sql +=
        ",\ndecode(PM_DTScope.HolidaysOnly, 'Y', 'R',  decode(PM_DTScope.IncludeHolidays, 'Y', "
        "'I', 'N', 'X'))";
    sql +=
        ",\ndecode(PM_DTScope.WeekendsOnly, 'Y', 'R',  decode(PM_DTScope.IncludeWeekends, 'Y', "
        "'I', 'N', 'X'))";
    for (const char* day : days) {
        sql += ",\ndecode(PM_DTScope.";
        sql += day;
        sql += ", 'Y', 'I', 'X')";
    }
    sql += ",\nPM_DTScope.DTPERIOD";
    sql += ",\nPM_DTScope.TimeUnit";
    sql += ",\nPM_DTScope.HowManyUnits";
    sql += ",\ndecode(PM_DTScope.EXTENDRANGE, 'Y', 1, 0)";
    sql += "\nFROM ";
    sql += mainTableName();
    sql += "PM_Report, PM_DTScope ";
    sql += mainTableJoin();
    sql += " AND PM_DTScope.Id = ";
    sql += snapReportDefTable();
    sql += ".DTScopeId ";
    sql += andMainId();
    return traced("ReportDefReader::dtScopeSQL", sql);
}

RWEString ReportDefReader::dtScopeHoursSQL() const {
    const RWEString snap = snapReportDefTable();
    RWEString sql("select /*+ ORDERED */ PM_Calendar.Id || ':' || ");
    sql += mainTableId();
    sql += snap;
    sql +=
        ".DTScopeId, TO_CHAR(PM_Calendar.CalendarDate, 'YYYY-MM-DD'), PM_Calendar.firstSeconds, "
        "PM_Calendar.lastSeconds FROM ";
    sql += mainTableName();
    sql += "PM_Calendar, PM_Report ";
    sql += mainTableJoin();
    sql += "AND   PM_Calendar.DTScopeId = ";
    sql += snap;
    sql += ".DTScopeId ";
    sql += andMainId();
    return traced("ReportDefReader::dtscopeHoursSQL", sql);
}

RWEString ReportDefReader::holidaySQL() const {
    return "select to_char(Holiday, 'YYYY-MM-DD') from PM_Holidays";
}

RWEString ReportDefReader::bhHourRangeSQL() const {
    const RWEString id = mainTableId();
    RWEString sql("select /*+ ORDERED */ PM_HourRange.Id || ':' || ");
    sql += id;
    sql += id;
    sql += "PM_HourRange.FirstSeconds, PM_HourRange.LastSeconds FROM ";
    sql += mainTableName();
    sql += "PM_Report, PM_ReportSpec, PM_HourRange ";
    sql += mainTableJoin();
    sql += "AND PM_ReportSpec.Id = ";
    sql += snapReportDefTable();
    sql += ".reportSpecId AND   PM_HourRange.busyHourId = PM_ReportSpec.busyHourId ";
    sql += andMainId();
    return traced("ReportDefReader::bhHourRangeSQL", sql);
}

// Reading.

void ReportDefReader::read(ReportDef& definition, int timeAlignment, int store) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    RWEString statement;
    RWEString answer;
    try {
        query.addSql(reportDefSQL(), "ReportDef");
        query.addSql(outputOptionsSQL(), "ReportOutputOptions");
        statement = attrNameValueSQL();
        if (!statement.isNull()) query.addSql(statement, "AttributeData");
        statement = templateSQL();
        if (!statement.isNull()) query.addSql(statement, "Template");
        statement = filterSQL();
        if (!statement.isNull()) query.addSql(statement, "Filter");
        runInto(_connection, query, definition, answer);
    } catch (CvException& failure) {
        addContext(failure, query, answer);
        throw;
    }
    fetchDateTimeScope(definition, timeAlignment, store);
}

namespace {

// The scope reader of a definition: whole days when the definition is stored and the
// caller does not keep the calendar hours.
DTScopeReader scopeReaderFor(const ReportDef& definition, int timeAlignment, int store) {
    const int wholeDays = definition.doStored() != 0 && store == 0 ? 1 : 0;
    return DTScopeReader(definition.Id(), timeAlignment, definition.jobTime(), wholeDays,
                         definition.doStored());
}

}  // namespace

void ReportDefReader::fetchDateTimeScope(ReportDef& definition, int timeAlignment, int store) {
    DTScopeReader reader = scopeReaderFor(definition, timeAlignment, store);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    RWEString answer;
    try {
        query.addSql(dtScopeSQL(), "DateTimeScope");
        query.addSql(dtScopeHoursSQL(), "HoursInDay");
        query.addSql(holidaySQL(), "Holidays");
        const RWEString hourRanges = bhHourRangeSQL();
        if (!hourRanges.isNull()) query.addSql(hourRanges, "bhHourRange");
        runInto(_connection, query, reader, answer);
        if (DateTimeScope* scope = reader.detach()) definition.setDateTimeScope(scope);
    } catch (CvException& failure) {
        addContext(failure, query, answer);
        throw;
    }
}

void ReportDefReader::parse(ReportDef& definition, const RWEString& answer, int timeAlignment,
                            int store) {
    XMLResponse definitionPass(&definition);
    definitionPass.parse(answer, FlatXMLResponse::START);
    DTScopeReader reader = scopeReaderFor(definition, timeAlignment, store);
    XMLResponse scopePass(&reader);
    scopePass.parse(answer, FlatXMLResponse::START);
    DateTimeScope* scope = reader.detach();
    if (!scope)
        throw CvException("Error. Report definition does not contain a valid date-time scope.");
    definition.setDateTimeScope(scope);
}

void ReportDefReader::fetchBusyHourDeterminer(RWCollection& determiners) {
    determiners.clearAndDestroy();
    StoredBusyHourReader reader(determiners, _mainId);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql(reader.sql(), "BusyHourDeterminer");
    RWEString answer;
    runInto(_connection, query, reader, answer);
}

void ReportDefReader::fetchStoredSummary(RWCollection& summaries) {
    summaries.clearAndDestroy();
    StoredSummaryReader reader(summaries, 0);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql(reader.sql(), "StoredSummary");
    RWEString answer;
    runInto(_connection, query, reader, answer);
}
