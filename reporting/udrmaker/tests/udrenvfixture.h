// Helpers of the UDREnv tests: definitions whose members the tests set, their request
// (a QUERY whose first child is the definition's dataset), an environment whose members
// the tests set, and the dictionary fixture of the report runs.
//
// The dictionary (context 1 'R' in the current scenario context): Cell 3 (a scenario
// entity) with the stored fields Calls (45, udr_cell.calls), Drops (46, udr_cell.drops) and
// Stamp (47, udr_cell.timstrin, a STRING) and Cfc (49, udr_cell.cfc); ServiceNode 30 with Switch 31
// below it, Switch counting Load (48, udr_switch.load); Msc 5 a root of context 1 without fields.
// File type 7 loads both tables. The join graph: udr_cell/3 and udr_switch/31 below
// rg_dtscope/9999.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "reportdefs/dtscopereader.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "sysutil/passwordcollector.h"
#include "testing/logsink.h"
#include "udrfixture.h"
#include "udrmaker/udrenv.h"

namespace udrenvtest {

// Job times are local: the programs run under one fixed zone.
inline const bool zonePinned = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

class SourceDef : public ReportDef {
  public:
    using ReportDef::_attributes;
    using ReportDef::_doSummary;
    using ReportDef::_jobTime;
    using ReportDef::_outputOptions;
    using ReportDef::_reportName;
    using ReportDef::_reportType;
    using ReportDef::_sumSortType;
    using ReportDef::ReportDef;

    // A field of the entity with that expression, sort direction and visibility.
    ReportFieldDef* field(int ordinal, const char* entity, const char* expression, int sort = 0,
                          bool shown = true, const char* heading = "h",
                          const char* heading1 = "h1") {
        auto* f = new ReportFieldDef(ordinal, RWEString("f") + RWEString(ordinal), expression, "0",
                                     expression, entity, heading, heading1, "", "",
                                     ColumnSortDirection(sort), shown);
        addReportFieldDef(f);
        return f;
    }
};

// The dataset of the definition: RESPONSE / DATASET with SCHEMA and DATA.
inline CvXMLElement* dataset(const ReportDef& def) {
    auto* root = new CvXMLElement(nullptr, "RESPONSE");
    CvXMLElement* ds = root->appendElement("DATASET");
    ds->setAttribute("Separator", "|", 0);
    CvXMLElement* schema = ds->appendElement("SCHEMA");
    CvXMLElement* data = ds->appendElement("DATA");
    def.xmlSchema(schema);
    def.xmlData(data);
    if (def.dateTimeScope()) {
        def.dateTimeScope()->xmlSchema(schema);
        def.dateTimeScope()->xmlData(data);
    }
    return root;
}

// <QUERY Type="UDR"> around the definition's dataset.
inline std::unique_ptr<CvXMLElement> request(const ReportDef& def) {
    auto query = std::make_unique<CvXMLElement>(nullptr, "QUERY");
    query->setAttribute("Type", "UDR", 0);
    query->appendChild(dataset(def));
    return query;
}

inline std::string requestText(const ReportDef& def) {
    return CvXMLio::writeToString(request(def).get()).data();
}

class Env : public UDREnv {
  public:
    using UDREnv::_fxDataService;
};

// The report's dictionary and join graph in the test database (in place of the planner
// fixture's), read by the process's dictionary manager.
class UdrEnvDb : public udrtest::UdrDb {
  protected:
    void SetUp() override {
        UdrDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql :
             {"DELETE FROM cvd_dict_field_depend",
              "DELETE FROM cvd_udc_def",
              "DELETE FROM cvd_dict_name",
              "DELETE FROM cvd_col_def",
              "DELETE FROM cvd_field_def",
              "DELETE FROM cvd_dict_table",
              "DELETE FROM cv_file_table_map",
              "DELETE FROM cvd_table_group",
              "DELETE FROM cvn_entity_context",
              "DELETE FROM cvn_entity",
              "DELETE FROM cvn_context",
              "DELETE FROM cv_scenario.current_context",
              "DELETE FROM cvd_udr_joins",
              "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
              "INSERT INTO cvn_entity (entity_id, entity_name, defaultNameExpr) VALUES (3, 'Cell', "
              "'LocalId'),"
              " (30, 'ServiceNode', 'LocalId'), (31, 'Switch', 'LocalId'), (5, 'Msc', 'LocalId')",
              "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES"
              " (3, 1, NULL), (30, 1, NULL), (31, 1, 30), (5, 1, NULL)",
              "INSERT INTO cv_scenario.current_context VALUES (1)",
              "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, "
              "field_emits_aggregator,"
              " field_type, datatype) VALUES (45, 3, 'S', 'S', 'C', 1), (46, 3, 'S', 'S', 'C', 1),"
              " (47, 3, 'S', 'S', 'C', 3), (48, 31, 'S', 'S', 'C', 1), (49, 3, 'S', 'S', 'C', 1)",
              "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (45, 0, 'Calls'),"
              " (46, 0, 'Drops'), (47, 0, 'Stamp'), (48, 0, 'Load'), (49, 0, 'Cfc')",
              "INSERT INTO cvd_dict_table VALUES (100, 3, 'udr_cell', 0, NULL, 'N'),"
              " (310, 31, 'udr_switch', 0, NULL, 'N')",
              "INSERT INTO cv_file_table_map VALUES (100, 7), (310, 7)",
              "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id) VALUES (100, "
              "'CELL', 3),"
              " (310, 'SWITCH', 3)",
              "INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (45, 100, 'calls'),"
              " (46, 100, 'drops'), (47, 100, 'timstrin'), (48, 310, 'load'), (49, 100, 'cfc')",
              "INSERT INTO cvd_udr_joins VALUES ('9999', 'rg_dtscope', NULL, NULL, NULL, NULL, 1),"
              " ('3', 'udr_cell', '9999', 'rg_dtscope', 'tstamp', 'tstamp', 1),"
              " ('31', 'udr_switch', '9999', 'rg_dtscope', 'tstamp', 'tstamp', 1)",
              "DROP TABLE IF EXISTS udr_cell, udr_switch",
              "CREATE TABLE udr_cell (tstamp timestamp(0), instance_id integer, calls integer, "
              "drops integer,"
              " timstrin varchar(32), mtstamp timestamp(0), cfc integer)",
              "CREATE TABLE udr_switch (tstamp timestamp(0), instance_id integer, load integer)"})
            run(sql);
    }
    // The rows of a one-column query, in the answer's order.
    std::vector<std::string> column(const std::string& sql) { return rows(admin, sql); }
};

}  // namespace udrenvtest
