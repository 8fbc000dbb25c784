// The planner's fixture: a dictionary in the test database (Cell 3 a scenario entity,
// Sector 4 with base entity 3, Bsc 5 and ECP 6 outside the scenario's context; no entity 9999) read by the
// process's dictionary manager, the fixture join graph
//   rg_dtscope/9999 (root) <- fact_cell/3, fact_sector/4 on tstamp, sequence 0
//   fact_cell/3 <- cfg_cell/3 on instance_id
// with its fact tables, and a log user that keeps every line.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "dicttrans/ddmanager.h"
#include "kit/db.h"
#include "sysutil/loguser.h"
#include "sysutil/passwordcollector.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "tracelog/trace.h"
#include "udrmaker/udrhierarchymanager.h"

namespace udrtest {

class RecordingLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel) override { lines.emplace_back(text); }
    ErrorResponse logError(const char* text, const char*) override {
        errors.emplace_back(text);
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }

    int count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : lines) n += l == line;
        return n;
    }
    std::string all() const {
        std::string out;
        for (const std::string& l : lines) out += l;
        return out;
    }

    std::vector<std::string> lines;
    std::vector<std::string> errors;
};

class UdrDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        CvEnvironment("DBSID").putEnv(tvtest::TestDatabase::instance().name().data());
        const char* password = std::getenv("DBPASSWD");
        PasswordCollector::_cachedPassword_ = RWEString(password && *password ? password : "unused");
        PasswordCollector::init_ = true;
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : {
                 "DELETE FROM cvd_dict_field_depend", "DELETE FROM cvd_udc_def", "DELETE FROM cvd_dict_name",
                 "DELETE FROM cvd_field_def", "DELETE FROM cvn_entity_context", "DELETE FROM cvn_entity",
                 "DELETE FROM cvn_context", "DELETE FROM cv_scenario.current_context",
                 "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R'), (2, 'U')",
                 "INSERT INTO cvn_entity (entity_id, entity_name, defaultNameExpr, reportNameExpr, baseEntityId)"
                 " VALUES (3, 'Cell', 'LocalId', NULL, NULL), (4, 'Sector', 'LocalId', NULL, 3),"
                 " (5, 'Bsc', 'LocalId', NULL, NULL), (6, 'ECP', 'LocalId', NULL, NULL)",
                 "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES"
                 " (3, 1, NULL), (4, 1, 3), (5, 2, NULL), (6, 2, NULL)",
                 "INSERT INTO cv_scenario.current_context VALUES (1)",
                 "DROP TABLE IF EXISTS fact_cell, fact_sector, cfg_cell",
                 "CREATE TABLE fact_cell (tstamp timestamp(0), instance_id integer, a integer)",
                 "CREATE TABLE fact_sector (tstamp timestamp(0), instance_id integer, b integer)",
                 "CREATE TABLE cfg_cell (instance_id integer, label text)",
                 "TRUNCATE rg_dtscope, rg_scenario, cvn_instance_context, rg_tasklist, pm_dtscope, active_task,"
                 " active_job, pm_scenario_instance"})
            run(sql);
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void run(const std::string& sql) {
        RWDBResult result = admin.executeSql(sql.c_str());
        ASSERT_TRUE(result.isValid()) << sql << ": " << result.status().message();
    }
    // The rows of a query, columns joined by "|", in the answer's order.
    std::vector<std::string> rows(RWDBConnection& c, const std::string& sql) {
        std::vector<std::string> out;
        RWDBResult result = c.executeSql(sql.c_str());
        EXPECT_TRUE(result.isValid()) << sql << ": " << result.status().message();
        if (!result.isValid()) return out;
        RWDBTable table = result.table();
        RWDBReader reader = table.reader();
        while (reader()) {
            std::string row;
            for (size_t i = 0; i < table.numberOfColumns(); ++i) {
                RWCString text;
                reader >> text;
                if (i) row += '|';
                row += text.data();
            }
            out.push_back(row);
        }
        return out;
    }
    // Builds the dictionaries from the rows above (after a test changed them, if it does).
    void configureDictionary() { ASSERT_EQ(DDManager::instance()->configure(nullptr), 1); }

    // The fixture join graph.
    static void noteGraph(UDRHierarchyManager& m) {
        m.noteRelation("9999", "rg_dtscope", "", "", "", "", 0);
        m.noteRelation("3", "fact_cell", "9999", "rg_dtscope", "tstamp", "tstamp", 0);
        m.noteRelation("4", "fact_sector", "9999", "rg_dtscope", "tstamp", "tstamp", 0);
        m.noteRelation("3", "cfg_cell", "3", "fact_cell", "instance_id", "instance_id", 0);
    }

    RWDBConnection admin;
};

}  // namespace udrtest
