// A report run end to end from a definition's DATASET text on the private cluster: the
// traffic dictionary in the dictionary tables (context 3 'R', entity cell 7 with the
// counters calls and drops of the hourly table cvn_cell, NUMHOURS a stored function of the
// entity and rg_reap a system calculation), cells 3 and 4 in task 12's scenario with
// hourly rows over two days (the task's stored calendar scope), and options naming the instance-name data server.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "configurefixture.h"
#include "dicttrans/ddmanager.h"
#include "instancenamespeer.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportfielddef.h"
#include "testsupport/trafficmanagerfixture.h"
#include "threadkit/statusprovider.h"

namespace rundef {

// Calls of cell i in hour h of day d: one clear busiest hour per cell and day; drops a tenth.
inline int calls(int instance, int day, int hour) { return hour == (instance * 5 + day * 3) % 24 ? 500 + 10 * day + instance : 10 + hour; }
inline int drops(int instance, int day, int hour) { return calls(instance, day, hour) / 10; }

class Options : public configtest::Options {
  public:
    using configtest::Options::Options;
    RWEString fxDataService() const override { return address; }
    int dsTimeout() const override { return 20; }
    RWEString address;
};

// Raises "Client disconnect" at check number `disconnectAt` (from 1); counts every check.
class Status : public CvStatusProvider {
  public:
    void checkStatus(int) override {
        ++checks;
        if (checks == disconnectAt) throw CvException("Client disconnect");
    }
    int checks = 0;
    int disconnectAt = 0;
};

// The definition members of a busy-hour DATASET, set directly.
class Def : public configtest::SourceDef {
  public:
    using configtest::SourceDef::SourceDef;
    using ReportDef::_bhClusterEntityId;
    using ReportDef::_bhEntityId;
    using ReportDef::_bhField;
    using ReportDef::_bhFieldId;
    using ReportDef::_highRank;
    using ReportDef::_lowRank;
    using ReportDef::_store;
};

class Engine : public configtest::Engine {
  public:
    using configtest::Engine::Engine;
    using ReportEngine::_individualTable;
    void sleepSeconds(int) override {}
};

// The dictionary rows of the test; numhoursInTable: NUMHOURS as a counter of cvn_cell
// instead of the entity's stored function.
inline std::vector<std::string> dictionaryRows(bool numhoursInTable = false) {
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
        "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id) VALUES (10, 'cvn_cell', 7)",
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

// The OBJECT rows of a class in a result's text: the cells at `columns` joined by "|", the
// rows sorted and joined by ",".
inline std::string classRows(const std::string& xml, const std::string& cls, const std::vector<size_t>& columns) {
    std::vector<std::string> rows;
    const std::string open = "<OBJECT Class=\"" + cls + "\"";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const size_t start = xml.find("<![CDATA[", at);
        const size_t end = start == std::string::npos ? start : xml.find("]]>", start);
        if (end == std::string::npos) break;
        const std::string row = xml.substr(start + 9, end - start - 9);
        std::vector<std::string> cells;
        size_t from = 0;
        for (size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1)
            cells.push_back(row.substr(from, bar - from));
        cells.push_back(row.substr(from));
        std::string kept;
        for (size_t c : columns) kept += (kept.empty() ? "" : "|") + (c < cells.size() ? cells[c] : "?");
        rows.push_back(kept);
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
}

struct RunDefinition : tgm::Manager {
    void SetUp() override {
        tgm::Manager::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        CvEnvironment("DBSID").putEnv(tvtest::TestDatabase::instance().name().data());
        for (const std::string& sql : dictionaryRows(numhoursInTable())) exec(sql);
        if (HasFatalFailure()) return;
        // Built once, then again for each test's own dictionary rows.
        static const bool built = DDManager::instance()->configure(nullptr) == 1;
        ASSERT_TRUE(built);
        ASSERT_EQ(DDManager::instance()->configureTraffic(nullptr), 1);
        std::string rows;
        for (int i : {3, 4})
            for (int d = 1; d <= 2; ++d)
                for (int h = 0; h < 24; ++h) {
                    char row[112];
                    std::snprintf(row, sizeof row, "%s(%d, '2024-03-%02d %02d:00', 0, %d, %d, 1)",
                                  rows.empty() ? "" : ", ", i, d, h, calls(i, d, h), drops(i, d, h));
                    rows += row;
                }
        for (const std::string& sql : {
                 std::string("INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (8, 'day', 86400)"),
                 std::string("DELETE FROM cvn_instance WHERE instance_id IN (3, 4)"),
                 std::string("INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) VALUES"
                             " (3, 7, 'c3', 'C3'), (4, 7, 'c4', 'C4')"),
                 std::string("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
                             " localkey, fullkey) VALUES (3, 3, 7, 1, 'c3', '1.1.3'), (4, 3, 7, 1, 'c4', '1.1.4')"),
                 std::string("DROP TABLE IF EXISTS cvn_cell"),
                 std::string("CREATE TABLE cvn_cell (instance_id int, tstamp timestamp(0), summary_id int, calls int,"
                             " drops int, numhours double precision)"),
                 "INSERT INTO cvn_cell VALUES " + rows,
                 // The task's stored calendar scope: both days, 00:00 to 23:00.
                 std::string("DELETE FROM pm_calendar WHERE dtscopeid = 12"),
                 std::string("DELETE FROM pm_dtscope WHERE id = 12"),
                 std::string("INSERT INTO pm_dtscope (id, scopetype) VALUES (12, 'C')"),
                 std::string("INSERT INTO pm_calendar (id, dtscopeid, calendardate, firstseconds, lastseconds) VALUES"
                             " (1201, 12, '2024-03-01', 0, 82800), (1202, 12, '2024-03-02', 0, 82800)"),
                 std::string("INSERT INTO rg_tasklist (id, dtscopeid) VALUES (12, 12)"),
             })
            exec(sql);
        writeScenario(12, {3, 4});
        options.depend = "cell";
    }
    void TearDown() override {
        engine.reset();
        tgm::Manager::TearDown();
    }
    virtual bool numhoursInTable() const { return false; }

    // The definition of report 12: context 3, entity cell, the fields calls and drops, the
    // two days 00:00-23:00; busy: the busiest hour of each day by calls.
    std::unique_ptr<Def> definition(bool busy) {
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
        for (unsigned d = 1; d <= 2; ++d) scope->addToHoursInDay(RWDate(d, 3, 2024), 0, 82800);
        def->setDateTimeScope(scope);
        int ordinal = 0;
        for (const auto& [id, name] : {std::pair{"101", "calls"}, std::pair{"102", "drops"}})
            def->addReportFieldDef(
                new ReportFieldDef(ordinal++, name, name, id, name, "7", name, "", "", "", 0, true));
        return def;
    }
    // An engine configured from the definition's DATASET text.
    Engine& configured(const Def& def, CvStatusProvider* provider = nullptr) {
        engine = std::make_unique<Engine>(log, options, 0, provider);
        options.id = "12";
        engine->setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        text = configtest::dataset(def);
        EXPECT_EQ(engine->configureReportDef(text.c_str()), 1) << log.all();
        return *engine;
    }

    configtest::Log log;
    Options options{"12"};
    std::unique_ptr<Engine> engine;
    std::string text;
};

}  // namespace rundef
