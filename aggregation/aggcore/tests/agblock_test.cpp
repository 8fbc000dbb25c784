// On the cluster: the dictionary entity of an input entity, and blocks whose gateway loads
// the window's rows through the database repository: the definition text (no password,
// catalog-checked names), the half-open window with a load filter, refused order-by texts,
// block identity, filter use counts and rule columns.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggcore/rules.h"
#include "agjobsupport.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "kit/db.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

RWEStringCollection row(const char* entity, const char* filterValue, int ruleSet,
                        const char* orderBy) {
    RWEStringCollection r;
    const std::string rs = std::to_string(ruleSet);
    for (const char* item :
         {"1", entity, "def", "f.xml", "3600", rs.c_str(), filterValue, "SWITCH", "3600", orderBy})
        r.insert(RWEString(item));
    return r;
}

class Blocks : public tvtest::PgTest {
  protected:
    void SetUp() override {
        tvtest::PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        // The block's definition carries no password: the repository's log-in asks the
        // site's password script, here a stand-in on PATH.
        const std::string script =
            scratch.write("crypt_util.ksh", "#!/bin/sh\necho \"${DBPASSWD:-unused}\"\n");
        ::chmod(script.c_str(), 0755);
        path_ = std::make_unique<tvtest::EnvVar>("PATH", scratch.str() + ":/usr/bin:/bin");
        CvEnvironment("PM_HOME").putEnv(scratch.str().c_str());
        RWDBDatabase db = open();
        RWDBConnection admin = db.connection();
        for (const char* sql :
             {"DELETE FROM cvd_col_def", "DELETE FROM cvd_dict_name", "DELETE FROM cvd_field_def",
              "DELETE FROM cvd_dict_table", "DELETE FROM cvn_entity_context",
              "DELETE FROM cvn_context", "DELETE FROM cvn_entity", "DROP TABLE IF EXISTS t_cell_h",
              "INSERT INTO rg_datatype VALUES (6, 'FLOAT') ON CONFLICT DO NOTHING",
              "INSERT INTO cvn_entity VALUES (1, 'CELL'), (2, 'O''Hare'), (3, 'O''Hares')",
              "INSERT INTO cvn_context VALUES (1, 'R'), (2, 'X')",
              "INSERT INTO cvn_entity_context VALUES (1, 1, NULL), (1, 2, NULL), (1, 3, NULL), (2, "
              "1, NULL)",
              "INSERT INTO cvd_dict_table (table_id, entity_id, table_name, summary_id) VALUES"
              " (10, 1, 't_cell_h', 0), (11, 1, 't_cell_d', 1), (12, 2, 't_ohare', 0), (13, 3, "
              "'t_ohares', 0)",
              "INSERT INTO cvd_field_def (field_id, entity_id, datatype) VALUES"
              " (1, 1, 1), (2, 1, 6), (3, 1, 1), (4, 2, 3), (5, 3, 3)",
              "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES"
              " (1, 0, 'zeta'), (2, 0, 'alpha'), (3, 0, 'daily'), (4, 0, 'gate'), (5, 0, 'other')",
              "INSERT INTO cvd_col_def VALUES (1, 10, 'ZETA'), (2, 10, 'alpha'), (3, 11, 'daily'),"
              " (4, 12, 'gate'), (5, 13, 'other')",
              "CREATE TABLE t_cell_h (tstamp timestamp(0), zeta integer, alpha double precision,"
              " switch varchar(32))",
              "INSERT INTO t_cell_h VALUES ('2004-01-02 02:59:59', 1, 0.5, 'O''Hare'),"
              " ('2004-01-02 03:00:00', 2, 1.5, 'O''Hare'), ('2004-01-02 03:30:00', 3, 2.5, "
              "'other'),"
              " ('2004-01-02 03:59:59', 4, 3.5, 'O''Hare'), ('2004-01-02 04:00:00', 5, 4.5, "
              "'O''Hare')"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        connection.sid(tvtest::TestDatabase::instance().name());
        connection.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(connection, "dictionary");
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
        CvEnvironment("PM_HOME").putEnv(nullptr);
    }

    SmartPtr<CvAgDDEntity> cell() {
        SmartPtr<CvAgDDEntity> e(new CvAgDDEntity("CELL"));
        e->load(*server);
        return e;
    }

    // A task of the job whose definition reads zeta and alpha.
    CvAgTask* task(CvAgJob& job, const char* filterValue, int ruleSet, const char* orderBy,
                   int ordered) {
        auto* t = new CvAgTask(&job, static_cast<int>(job.numTasks()) + 1);
        job.addTask(t);
        RWEStringCollection r = row("CELL", filterValue, ruleSet, orderBy);
        auto* def = new CvAgDef(r);
        def->outEntity("OUT");
        class Column : public agtest::PlainColumn {
          public:
            explicit Column(int ordered) : ordered_(ordered) {}
            int orderedDataRequired() override { return ordered_; }
            int ordered_;
        };
        auto* c = new Column(ordered);
        c->name("col1");
        c->columnMap()->keyExpression("zeta + alpha");
        def->addColumn(c);
        t->aggrDef(def);
        t->setFailed(0);
        return t;
    }

    // The block of 03:00:00 to 04:00:00 with the task and what its definition uses.
    std::unique_ptr<CvAgBlockDef> collated(CvAgTask* t, bool withDictionary = true) {
        RWTime start = at(3), end = at(4);
        auto block = std::make_unique<CvAgBlockDef>(t, start, end);
        block->addTask(t);
        CvAgDefVisitor visitor;
        t->aggrDef()->collectDetails(visitor);
        block->addDetails(visitor);
        if (withDictionary) block->setDataDictionary(cell());
        return block;
    }

    RWTime at(unsigned h, unsigned m = 0, unsigned s = 0) {
        return RWTime(RWDate(2, 1, 2004), h, m, s);
    }

    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    std::unique_ptr<tvtest::EnvVar> path_;
    DbConnectionDef connection;
    std::unique_ptr<LocalXMLQueryConnection> server;
};

TEST_F(Blocks, DictionaryEntityFieldsInNameOrder) {
    SmartPtr<CvAgDDEntity> e = cell();
    ASSERT_EQ(e->nAttributes(), 2);  // "daily" lives in a summary table
    EXPECT_EQ(std::string(e->attribute(0)->name().data()), "alpha");
    EXPECT_EQ(e->attribute(0)->type(), DOUBLE);
    EXPECT_EQ(std::string(e->attribute(1)->name().data()), "zeta");
    EXPECT_EQ(e->attribute(1)->type(), INT);
    EXPECT_EQ(std::string(e->firstTable().data()), "t_cell_h");
    EXPECT_EQ(e->find("Zeta"), nullptr);
    EXPECT_EQ(std::string(e->find("zeta")->tableColumn().data()), "ZETA");

    CvAgDDEntity ohare("O'Hare");
    ohare.load(*server);
    ASSERT_EQ(ohare.nAttributes(), 1);
    EXPECT_EQ(std::string(ohare.attribute(0)->name().data()), "gate");

    CvAgDDEntity none("NOPE");
    EXPECT_EQ(tvtest::messageOf([&] { none.load(*server); }),
              "No rows returned from DD query for entity NOPE");
}

TEST_F(Blocks, WindowAndLoadFilterLoadHalfOpen) {
    CvAgJob job(at(3));
    CvAgTask* t = task(job, "O'Hare", 5, "tstamp desc", 1);
    std::unique_ptr<CvAgBlockDef> collatedBlock = collated(t, false);
    CvAgBlockDef& block = *collatedBlock;
    CvGatewayHandle handle;
    EXPECT_EQ(tvtest::messageOf([&] { block.getGatewayDefinition(connection); }),
              "Block " + std::to_string(block.blockId()) + " has no data dictionary");
    block.setDataDictionary(cell());
    const RWEString text = block.getGatewayDefinition(connection);
    const std::string definition(text.data());
    EXPECT_NE(definition.find("Password=\"\""), std::string::npos) << definition;
    // The column as the catalog spells it (the dictionary says ZETA).
    EXPECT_NE(definition.find("Alias=\"&quot;zeta&quot;\""), std::string::npos) << definition;
    EXPECT_NE(definition.find("from &quot;t_cell_h&quot; where"), std::string::npos) << definition;
    EXPECT_NE(definition.find("&quot;switch&quot; = &apos;O&apos;&apos;Hare&apos;"),
              std::string::npos)
        << definition;
    EXPECT_NE(definition.find("order by &quot;tstamp&quot; DESC\""), std::string::npos)
        << definition;
    std::unique_ptr<CvGatewayLoader> loader(block.buildGateway(handle, connection));
    loader->loadGateway();
    CvPackage* p = handle.findPackage("CELL");
    ASSERT_NE(p, nullptr);
    std::vector<int> zetas;
    for (CvObjectBody* o : p->objects().objects())
        zetas.push_back(CvValue(p->column("zeta")->value(o->rowRef())).getInt());
    EXPECT_EQ(zetas, (std::vector<int>{4, 2}));
    block.validateExpressions(handle.gateway());
}

TEST_F(Blocks, OrderByMustNameKnownColumns) {
    for (const char* orderBy : {"tstamp; drop table x", "nosuch", "tstamp sideways", "tstamp,"}) {
        CvAgJob job(at(3));
        CvAgTask* t = task(job, "", 5, orderBy, 1);
        RWTime start = at(3), end = at(4);
        CvAgBlockDef block(t, start, end);
        block.addTask(t);
        block.setDataDictionary(cell());
        EXPECT_EQ(tvtest::messageOf([&] { block.getGatewayDefinition(connection); }),
                  std::string("Invalid order by for entity CELL: ") + orderBy);
    }
    // Without a task that needs ordered data the text is not used.
    CvAgJob job(at(3));
    CvAgTask* t = task(job, "", 5, "tstamp; drop table x", 0);
    RWTime start = at(3), end = at(4);
    CvAgBlockDef block(t, start, end);
    block.addTask(t);
    block.setDataDictionary(cell());
    EXPECT_EQ(std::string(block.getGatewayDefinition(connection).data()).find(" order by "),
              std::string::npos);
}

TEST_F(Blocks, IdentityFiltersAndTasks) {
    CvAgJob job(at(3));
    RWTime start = at(3), end = at(4);
    CvAgTask* a = task(job, "O'Hare", 5, "", 0);
    CvAgTask* b = task(job, "O'Hare", 5, "", 0);
    CvAgTask* c = task(job, "O'Hare", 6, "", 0);
    CvAgBlockDef first(a, start, end), second(b, start, end), third(c, start, end);
    EXPECT_GT(second.blockId(), first.blockId());
    EXPECT_TRUE(first.isEqual(&second));
    EXPECT_EQ(first.compareTo(&second), 0);
    EXPECT_FALSE(first.isEqual(&third));
    EXPECT_NE(first.compareTo(&third), 0);
    EXPECT_EQ(tvtest::messageOf([&] { first.firstDef(); }),
              "Block " + std::to_string(first.blockId()) + " has no task");
    for (CvAgTask* t : {a, b, c}) {
        t->aggrDef()->setColumnsLevelFilterString("zeta > 1");
        RWEOrdered columns;
        t->aggrDef()->getColumns(columns);
        static_cast<CvAgColDef*>(columns.at(0))->setColumnsLevelFilterString("zeta > 1");
        CvAgDefVisitor visitor;
        t->aggrDef()->collectDetails(visitor);
        first.addDetails(visitor);
        first.addTask(t);
    }
    RWOrdered three, four;
    EXPECT_EQ(first.getFilters(three, 3), 1);
    EXPECT_EQ(first.getFilters(four, 4), 0);
    EXPECT_EQ(first.firstDef(), a->aggrDef());
}

TEST_F(Blocks, RuleThatDoesNotCompileFailsTheBuild) {
    RWEStringCollection ruleRow;
    for (const char* item : {"5", "CELL", "rs", "r.xml"}) ruleRow.insert(RWEString(item));
    CvAgRuleSet rules(ruleRow);
    rules.add(new CvAgRule("r", "nosuch * 2", CvAgRule::EXPRESSION, DOUBLE));
    rules.add(new CvAgRule("twice", "zeta * 2", CvAgRule::EXPRESSION, DOUBLE));
    CvAgJob job(at(3));
    CvAgTask* t = task(job, "", 5, "", 0);
    t->aggrDef()->ruleSet(&rules);
    RWEOrdered columns;
    t->aggrDef()->getColumns(columns);
    static_cast<CvAgColDef*>(columns.at(0))->columnMap()->keyExpression("twice + alpha");
    std::unique_ptr<CvAgBlockDef> block = collated(t);
    {
        CvGatewayHandle handle;
        std::unique_ptr<CvGatewayLoader> loader(block->buildGateway(handle, connection));
        EXPECT_NE(handle.findPackage("CELL")->column("twice"), nullptr);
    }
    // A second block whose definition also uses the broken rule, which reads a counter:
    // counter columns come after the rule columns.
    auto* counter = new CvAgCounterDef("nosuch");
    counter->initialValue("zeta");
    static_cast<CvAgColDef*>(columns.at(0))->addCounter(counter);
    static_cast<CvAgColDef*>(columns.at(0))->columnMap()->keyExpression("r + twice");
    std::unique_ptr<CvAgBlockDef> broken = collated(t);
    CvGatewayHandle handle;
    const std::string message =
        tvtest::messageOf([&] { delete broken->buildGateway(handle, connection); });
    EXPECT_EQ(message.rfind("Rule r is invalid\n", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("Rule r is invalid\n").size());
    EXPECT_TRUE(handle.isValid());
}

}  // namespace
