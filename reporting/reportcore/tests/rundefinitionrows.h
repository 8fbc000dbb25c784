// The rows and the definition of a report run from a definition's DATASET text, shared by
// the run's tests and its benchmark (no test framework here): the traffic dictionary in the
// dictionary tables (context 3 'R', entity cell 7 with the counters calls and drops of the
// hourly table cvn_cell, NUMHOURS a stored function of the entity and rg_reap a system
// calculation, the installation's hourly report period and busy-hour frequency), and report
// 12's definition (fields calls and drops, hourly or the busiest hour of each day by calls)
// written as the definition writer writes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"

namespace rundef {

// The dictionary rows of the test; numhoursInTable: NUMHOURS as a counter of cvn_cell
// instead of the entity's stored function; tableFrequency: the frequency of cvn_cell's rows.
inline std::vector<std::string> dictionaryRows(bool numhoursInTable = false, int tableFrequency = 7) {
    std::vector<std::string> rows = {
        "DELETE FROM cvd_dict_field_depend", "DELETE FROM cvd_udc_def", "DELETE FROM cvd_dict_name",
        "DELETE FROM cvd_dict_function", "DELETE FROM cvd_calc_def", "DELETE FROM cvd_col_def",
        "DELETE FROM cvd_field_def", "DELETE FROM cvd_table_group", "DELETE FROM cv_file_table_map",
        "DELETE FROM cvd_dict_table", "DELETE FROM cvn_entity_context", "DELETE FROM cvn_entity",
        "DELETE FROM cvn_context", "DELETE FROM cv_system_value", "DELETE FROM cv_system_variable",
        "DELETE FROM cv_scenario.current_context",
        "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (3, 'Traffic', 'R')",
        "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (7, 'cell')",
        "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES (7, 3, NULL)",
        "INSERT INTO cv_scenario.current_context VALUES (3)",
        "INSERT INTO cvd_dict_table VALUES (10, 7, 'cvn_cell', 0, NULL, 'Y')",
        "INSERT INTO cv_file_table_map VALUES (10, 55)",
        "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id) VALUES (10, 'cvn_cell', " +
            std::to_string(tableFrequency) + ")",
        "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type,"
        " datatype) VALUES (101, 7, 'S', 'S', 'C', 1), (102, 7, 'S', 'S', 'C', 1), (108, 7, 'S', 'S', 'E', 2)",
        "INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (101, 10, 'calls'), (102, 10, 'drops')",
        "INSERT INTO cvd_calc_def VALUES (108, 'calls')",
    };
    if (numhoursInTable) {
        rows.push_back(
            "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type,"
            " datatype) VALUES (107, 7, 'A', 'A', 'C', 2)");
        rows.push_back("INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (107, 10, 'numhours')");
    } else {
        rows.push_back(
            "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type,"
            " datatype) VALUES (107, 7, 'A', 'A', 'S', 2)");
        rows.push_back("INSERT INTO cvd_dict_function VALUES (107, 'count(*)', 'H')");
    }
    // The hourly report period and busy-hour frequency of the installation.
    for (const char* name : {"MinReportPeriod", "BusyHourFrequencyId"}) {
        rows.push_back(std::string("INSERT INTO cv_system_variable (name) VALUES ('") + name + "')");
        rows.push_back("INSERT INTO cv_system_value (variable_id, value) VALUES (currval('sq_system_variable'), '7')");
    }
    rows.push_back(
        "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (101, 0, 'calls'), (102, 0, 'drops'),"
        " (107, 0, 'NUMHOURS'), (108, 0, 'rg_reap')");
    return rows;
}

// The traffic table cvn_cell and its rows: cells first .. last, hourly over `days` days from
// 2024-03-01. Calls of cell i in hour h of day d: 10 + h, except one busiest hour a day,
// h = (5 i + 3 d) mod 24, with 500 + 10 d + i; drops a tenth of the calls.
inline std::vector<std::string> trafficRows(int first, int last, int days) {
    const std::string calls = "CASE WHEN h = (5 * i + 3 * d) % 24 THEN 500 + 10 * d + i ELSE 10 + h END";
    return {
        // The killed-load test puts a view in the table's place.
        "DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_views WHERE viewname = 'cvn_cell') THEN DROP VIEW cvn_cell;"
        " END IF; END $$",
        "DROP TABLE IF EXISTS cvn_cell, cvn_cell_rows",
        // Keyed as the loaders' fact tables are.
        "CREATE TABLE cvn_cell (instance_id int, tstamp timestamp(0), summary_id int, calls int, drops int,"
        " numhours double precision, PRIMARY KEY (instance_id, tstamp, summary_id))",
        "INSERT INTO cvn_cell SELECT i, timestamp '2024-03-01 00:00' + (d - 1) * interval '1 day' + h * interval"
        " '1 hour', 0, " + calls + ", (" + calls + ") / 10, 1 FROM generate_series(" + std::to_string(first) + ", " +
            std::to_string(last) + ") i, generate_series(1, " + std::to_string(days) + ") d, generate_series(0, 23) h",
    };
}

// Task 12's stored calendar scope (`days` days from 2024-03-01, 00:00 to 23:00) and the
// daily report period's frequency 8.
inline std::vector<std::string> taskScopeRows(int days) {
    return {
        "DELETE FROM cv_frequency WHERE frequency_id = 8",
        "INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (8, 'day', 86400)",
        "DELETE FROM pm_calendar WHERE dtscopeid = 12",
        "DELETE FROM pm_dtscope WHERE id = 12",
        "INSERT INTO pm_dtscope (id, scopetype) VALUES (12, 'C')",
        "INSERT INTO pm_calendar (id, dtscopeid, calendardate, firstseconds, lastseconds) SELECT 1200 + d, 12,"
        " date '2024-03-01' + (d - 1), 0, 82800 FROM generate_series(1, " + std::to_string(days) + ") d",
        "DELETE FROM rg_tasklist WHERE id = 12",
        "INSERT INTO rg_tasklist (id, dtscopeid) VALUES (12, 12)",
    };
}

// The definition members a DATASET carries, set directly.
class Def : public ReportDef {
  public:
    using ReportDef::_bhClusterEntityId;
    using ReportDef::_bhEntityId;
    using ReportDef::_bhField;
    using ReportDef::_bhFieldId;
    using ReportDef::_highRank;
    using ReportDef::_kind;
    using ReportDef::_lowRank;
    using ReportDef::_reportName;
    using ReportDef::_reportType;
    using ReportDef::_store;
    using ReportDef::ReportDef;
};

// The definition of report 12: context 3, entity cell, the fields calls and drops, `days`
// days from 2024-03-01, 00:00-23:00; busy: the busiest hour of each day by calls.
inline std::unique_ptr<Def> definition(LogUser& log, bool busy, unsigned days) {
    auto def = std::make_unique<Def>(log, "12");
    def->setContextId("3");
    def->setEntityId("7");
    def->_reportName = "Cell traffic";
    def->_reportType = "Traffic";
    def->_kind = 'B';
    def->setStrategy(2);
    if (busy) {
        // The report period: a day.
        def->setFrequencyId(8);
        def->setFrequency(86400);
        def->setTimeAggregation(TimeAggDay);
        def->_bhClusterEntityId = "7";
        def->_bhEntityId = "7";
        def->_bhFieldId = "101";
        def->_bhField = "calls";
        def->_lowRank = 1;
        def->_highRank = 1;
    } else {
        def->setFrequencyId(7);
        def->setFrequency(3600);
        def->setTimeAggregation(TimeAggHour);
    }
    auto* scope = new AbsoluteDateTimeScope("12", 24);
    for (unsigned d = 1; d <= days; ++d) scope->addToHoursInDay(RWDate(d, 3, 2024), 0, 82800);
    def->setDateTimeScope(scope);
    int ordinal = 0;
    for (const auto& [id, name] : {std::pair{"101", "calls"}, std::pair{"102", "drops"}})
        def->addReportFieldDef(new ReportFieldDef(ordinal++, name, name, id, name, "7", name, "", "", "", 0, true));
    def->setOutputToXML();
    return def;
}

// A definition's DATASET: RESPONSE / DATASET with SCHEMA and DATA, the definition's classes
// and then its scope's.
inline std::string datasetText(const ReportDef& def) {
    CvXMLElement root(nullptr, "RESPONSE");
    CvXMLElement* ds = root.appendElement("DATASET");
    ds->setAttribute("Separator", "|", 0);
    CvXMLElement* schema = ds->appendElement("SCHEMA");
    CvXMLElement* data = ds->appendElement("DATA");
    def.xmlSchema(schema);
    def.xmlData(data);
    if (def.dateTimeScope()) {
        def.dateTimeScope()->xmlSchema(schema);
        def.dateTimeScope()->xmlData(data);
    }
    return CvXMLio::writeToString(&root).data();
}

}  // namespace rundef
