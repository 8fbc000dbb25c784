// Scenario rows written through the kit's bulk insert into the private cluster, and the
// data server's row maker checked byte for byte and against the bulk-insert request.
#include "trafficstore/scenarioloader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbext/dbexception.h"
#include "dbext/xmlfromquery.h"
#include "kit/collectable.h"
#include "kit/db.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "testing/database.h"

namespace {

class ScenarioRows : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        conn.setErrorHandler(CvDBException::throwOnError);
        exec("TRUNCATE rg_scenario");
        exec("INSERT INTO rg_scenario (task_id, entity_id, instance_id) VALUES (12, 7, 1), (12, 7, 2), (12, 7, 3),"
             " (13, 7, 1)");
    }
    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::vector<std::string> rows(int task) {
        RWDBReader rd = conn.executeSql(("SELECT entity_id || ':' || instance_id FROM rg_scenario WHERE task_id = " +
                                         std::to_string(task) + " ORDER BY 1")
                                            .c_str())
                            .table()
                            .reader();
        std::vector<std::string> out;
        RWCString v;
        while (rd()) {
            rd >> v;
            out.emplace_back(v.data());
        }
        return out;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

}  // namespace

TEST_F(ScenarioRows, FlushReplacesTheTasksRowsAtOnce) {
    ScenarioLoader loader(12, conn, 2);
    loader.addInstance(8, 101);
    loader.addInstance(8, 102);
    EXPECT_EQ(rows(12), (std::vector<std::string>{"7:1", "7:2", "7:3"})) << "nothing changes before flush";
    loader.flush();
    EXPECT_EQ(rows(12), (std::vector<std::string>{"8:101", "8:102"}));
    EXPECT_EQ(rows(13), std::vector<std::string>{"7:1"}) << "another task's rows stay";
    EXPECT_FALSE(conn.inTransaction());

    loader.addInstance(9, 201);  // a new collection replaces the rows again
    loader.flush();
    EXPECT_EQ(rows(12), std::vector<std::string>{"9:201"});
}

TEST_F(ScenarioRows, AnUnflushedOrFailedLoaderChangesNothing) {
    {
        ScenarioLoader loader(12, conn, 8);
        loader.addInstance(8, 101);
    }
    EXPECT_EQ(rows(12), (std::vector<std::string>{"7:1", "7:2", "7:3"})) << "destroyed before flush";

    // A row the table refuses fails the flush, which takes the deletion back with it.
    exec("ALTER TABLE rg_scenario ADD CONSTRAINT tg12_no_999 CHECK (instance_id <> 999)");
    for (bool callerTransaction : {false, true}) {
        if (callerTransaction) conn.beginTransaction();
        ScenarioLoader loader(12, conn, 8);
        loader.addInstance(8, 101);
        loader.addInstance(8, 999);
        EXPECT_THROW(loader.flush(), CvDBException);
        if (callerTransaction) {
            EXPECT_TRUE(conn.inTransaction());
            EXPECT_EQ(rows(12), (std::vector<std::string>{"7:1", "7:2", "7:3"})) << "the caller's transaction goes on";
            conn.rollbackTransaction();
        }
        EXPECT_EQ(rows(12), (std::vector<std::string>{"7:1", "7:2", "7:3"}));
    }
    exec("ALTER TABLE rg_scenario DROP CONSTRAINT tg12_no_999");
}

TEST_F(ScenarioRows, FlushWithoutRowsRunsNoStatement) {
    ScenarioLoader loader(12, conn, 8);
    conn.close();  // any statement would now fail and throw
    EXPECT_NO_THROW(loader.flush());
}

TEST_F(ScenarioRows, MakerWritesTheScheduledTextAndTheBulkInsertTakesIt) {
    ScenarioInstanceDataMaker maker("12");
    EXPECT_EQ(std::string(maker.tableName().data()), "hrx_cfg_scenario_tmp");
    const std::string schema =
        "  <SCHEMA>\n"
        "   <CLASS Name=\"hrx_cfg_scenario_tmp\">\n"
        "    <DATAMEMBER Type=\"INT\" Name=\"ENTITY_ID\"/>\n"
        "    <DATAMEMBER Type=\"INT\" Name=\"INSTANCE_ID\"/>\n"
        "   </CLASS>\n"
        "  </SCHEMA>\n";
    EXPECT_EQ(std::string(maker.schema().data()), schema);
    DataBuffer rows(256);
    RWCollectableString a("345"), b("346");
    maker.addObject(rows, &a);
    EXPECT_EQ(std::string(rows.toString().data()), " <OBJECT> <![CDATA[12\t345]]> </OBJECT>\n");
    maker.addObject(rows, &b);

    exec("SELECT rg_common.initialize()");
    // The table empties itself at each commit: the insert and the read share one transaction.
    conn.beginTransaction();
    XMLFromQuery query(conn, "tg12");
    const RWEString request = "<BULKINSERT>\n" + maker.schema() + "  <DATA>\n" + rows.toString() + "  </DATA>\n</BULKINSERT>";
    query.fetchXMLString(request);
    RWDBReader rd = conn.executeSql("SELECT string_agg(entity_id || ':' || instance_id, ',' ORDER BY instance_id)"
                                    " FROM hrx_cfg_scenario_tmp")
                        .table()
                        .reader();
    RWCString got;
    ASSERT_TRUE(rd());
    rd >> got;
    EXPECT_EQ(std::string(got.data()), "12:345,12:346");
    conn.commitTransaction();
    RWDBReader after = conn.executeSql("SELECT count(*) FROM hrx_cfg_scenario_tmp").table().reader();
    int left = -1;
    ASSERT_TRUE(after());
    after >> left;
    EXPECT_EQ(left, 0) << "the commit empties the table";

    // Only decimal ids make rows: nothing else can reach the request's text.
    const char* bad[] = {"34]]></DATA><x>", "", "12a"};
    for (const char* text : bad) {
        RWCollectableString id(text);
        EXPECT_THROW(maker.addObject(rows, &id), CvException) << text;
    }
    ScenarioInstanceDataMaker badEntity("7 OR 1");
    EXPECT_THROW(badEntity.addObject(rows, &a), CvException);
}
