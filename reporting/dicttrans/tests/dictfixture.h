// Test helpers: a traffic dictionary with two entities, Cell below Bts, their "nts"
// shadows, stored counters and calculations; the same dictionary in the test database; and
// the log-in of the translator's database work.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "dictmodel/contextmanager.h"
#include "kitext/tokenizer.h"
#include "sysutil/passwordcollector.h"
#include "tracelog/trace.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace dictfixture {

// Context 1 ("R") with Bts 20 above Cell 10 and Cpu 40 (CpuLoad, 8); Cell counts Drops (5) and Calls (6), Bts
// BtsDrops (7); calculations on Cell: c9 (9) uses Drops, c10 (10) uses c9 twice and Drops,
// selfc (11) uses itself.
inline std::unique_ptr<PRContextManager> dictionary() {
    auto m = std::make_unique<PRContextManager>(0);
    auto feed = [&m](void (PRContextManagerBasic::*reader)(CvTokenizer&), const char* record) {
        CvStringTokenizer t(record, '|', 0, '\x7f');
        ((*m).*reader)(t);
    };
    feed(&PRContextManagerBasic::addContext, "1|Traffic|R");
    feed(&PRContextManagerBasic::addEntity, "20|Bts|0");
    feed(&PRContextManagerBasic::addEntity, "10|Cell|0");
    feed(&PRContextManagerBasic::addEntity, "40|Cpu|0");
    m->buildShadowEntities();
    for (const char* r : {"20|20|1|", "10|10|1|20", "40|40|1|20"}) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        m->addEntityContext(t, 0);
    }
    m->buildHubs();
    m->buildShadows();
    feed(&PRContextManagerBasic::addDictionarySummary, "0|N|none");
    for (const char* r : {"100|10|CELL_TAB|0||1|7|3|0", "200|20|BTS_TAB|0||1|7|3|0"}) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        m->addDictionaryTable(t);
    }
    PRTableSet* cellTable = m->findTableSet("100");
    PRTableSet* btsTable = m->findTableSet("200");
    PREntityContext* cell = m->findEntityContext("1", "10");
    PREntityContext* bts = m->findEntityContext("1", "20");
    cell->addAttribute("Drops", INT, PRAggS, PRAggS, PRAggS, "", "", cellTable, "drops", "5", CvRepository::DATABASE);
    cell->addAttribute("Calls", INT, PRAggS, PRAggS, PRAggS, "", "", cellTable, "calls", "6", CvRepository::DATABASE);
    bts->addAttribute("BtsDrops", INT, PRAggS, PRAggS, PRAggS, "", "", btsTable, "drops", "7", CvRepository::DATABASE);
    m->findEntityContext("1", "40")->addAttribute("CpuLoad", INT, PRAggS, PRAggS, PRAggS, "", "", btsTable, "load",
                                                  "8", CvRepository::DATABASE);
    m->addPDC("10", "1", "c9", "S", "S", "M", "", "", "Drops + 1", 1, "9", nullptr);
    m->addPDC("10", "1", "c10", "S", "S", "S", "", "", "c9 * 2 + c9 + Drops", 1, "10", nullptr);
    m->addPDC("10", "1", "selfc", "S", "S", "S", "", "", "selfc + Drops", 1, "11", nullptr);
    m->buildPDCTable(0);
    return m;
}

// The rows of a query, each row's columns joined by "|" (null as empty), sorted.
inline std::vector<std::string> rows(RWDBConnection& c, const std::string& sql) {
    std::vector<std::string> out;
    RWDBResult result = c.executeSql(sql.c_str());
    EXPECT_TRUE(result.isValid()) << sql << ": " << result.status().message();
    RWDBTable table = result.table();
    RWDBReader reader = table.reader();
    while (reader()) {
        RWCString text;
        reader >> text;
        out.emplace_back(text.data());
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline void run(RWDBConnection& c, const std::string& sql) {
    RWDBResult result = c.executeSql(sql.c_str());
    ASSERT_TRUE(result.isValid()) << sql << ": " << result.status().message();
}

// The dictionary above in the database, without UDCs; the translator logs in through
// DBSID and DBUSER.
class DictDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        CvEnvironment("DBSID").putEnv(tvtest::TestDatabase::instance().name().data());
        // The log-in's password as the site script would give it (the cluster may need none).
        const char* password = std::getenv("DBPASSWD");
        PasswordCollector::_cachedPassword_ = RWEString(password && *password ? password : "unused");
        PasswordCollector::init_ = true;
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql :
             {"DELETE FROM cvd_dict_field_depend", "DELETE FROM cvd_udc_def", "DELETE FROM cvd_dict_name",
              "DELETE FROM cvd_field_def", "DELETE FROM cvn_entity_context", "DELETE FROM cvn_entity",
              "DELETE FROM cvn_context", "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (1, 'Traffic', 'R')",
              "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (10, 'Cell'), (20, 'Bts'), (40, 'Cpu')",
              "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES (20, 1, NULL), (10, 1, 20),"
              " (40, 1, 20)",
              "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator) VALUES (5, 10, 'S', 'S'), (6, 10, 'S', 'S'), (7, 20, 'S', 'S'),"
              " (9, 10, 'S', 'M')",
              "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (5, 0, 'Drops'), (6, 0, 'Calls'), (7, 0, 'BtsDrops'),"
              " (9, 0, 'c9')"})
            run(admin, sql);
    }
    void TearDown() override { RWEDBManager::tidy(); }

    RWDBConnection admin;
};

}  // namespace dictfixture
