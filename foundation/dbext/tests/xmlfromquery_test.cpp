// XML database requests (SQL, OSQL, PROCEDURE, BULKINSERT) against the test database.
#include "dbext/xmlfromquery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbext/dbexception.h"
#include "dbext/dbparam.h"
#include "domtree/xmlelement.h"
#include "pooltest.h"
#include "xmlanswer.h"

namespace {

class XMLQueryTest : public PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        conn = RWEDBManager::connection(def, 0);
        query = std::make_unique<XMLFromQuery>(*conn, "test executor");
    }
    void TearDown() override {
        query.reset();
        conn = SmartPtr<RWDBConnection>();
        PoolTest::TearDown();
    }
    void exec(const RWCString& sql) {
        RWDBResult r = admin.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The one value of a query on the administrator's connection, as text.
    std::string scalar(const RWCString& sql) {
        RWDBReader rd = admin.executeSql(sql).table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.str();
    }
    Element run(const RWEString& request) { return Element(query->fetchXML(request)); }
    std::string failure(const RWEString& request) {
        return thrownMessage([&] { run(request); });
    }

    SmartPtr<RWDBConnection> conn;
    std::unique_ptr<XMLFromQuery> query;
};

TEST_F(XMLQueryTest, SqlAnswersEveryResultTableAsAClassWithTypedColumns) {
    exec(
        "CREATE TABLE xq_types (i integer, b bigint, f double precision, n numeric(14, 2),"
        " d date, ts timestamp(0), v varchar(40), c char(3), tx text)");
    exec(
        "INSERT INTO xq_types VALUES"
        " (1, 9000000000, 0.1, 12345678901.5, '2005-03-01', '2005-03-01 12:30:00',"
        "  E'tab\\there', 'abc', E'del\\x7Fkept'),"
        " (2, NULL, 3.0, 3, NULL, NULL, NULL, NULL, NULL)");
    const Element answer =
        run("<SQL Query=\"SELECT * FROM xq_types ORDER BY i;"
            " UPDATE xq_types SET i = i WHERE false;"
            " SELECT i AS n FROM xq_types WHERE false\"/>");
    const DataSetAnswer a(*answer);
    EXPECT_EQ(a.separator, "\t");
    ASSERT_EQ(a.classes.size(), 2u);  // the UPDATE gives no table

    const DataSetAnswer::Class& types = a.classes[0];
    EXPECT_EQ(types.name, "Table1");
    EXPECT_EQ(types.members,
              (std::vector<std::string>{"i:INT", "b:INT", "f:DOUBLE", "n:DOUBLE", "d:DATE",
                                        "ts:TIME", "v:STRING:40", "c:STRING:3", "tx:STRING"}));
    EXPECT_EQ(types.ids, (std::vector<std::string>{"0", "1"}));
    ASSERT_EQ(types.rows.size(), 2u);
    EXPECT_EQ(types.rows[0],
              "1\t9000000000\t0.1\t1.23456789e+10\t2005/03/01 00:00:00\t2005/03/01 12:30:00\t"
              "tab\x7fhere\tabc\tdel\x7fkept");
    EXPECT_EQ(types.rows[1], "2\t\t3\t3\t\t\t\t\t");

    EXPECT_EQ(a.classes[1].name, "Table1_2");
    EXPECT_EQ(a.classes[1].members, std::vector<std::string>{"n:INT"});
    EXPECT_TRUE(a.classes[1].rows.empty());

    const DataSetAnswer named(*run("<SQL ClassName=\"Cells\" Query=\"SELECT 1 AS one\"/>"));
    ASSERT_EQ(named.classes.size(), 1u);
    EXPECT_EQ(named.classes[0].name, "Cells");
    EXPECT_EQ(named.classes[0].rows, std::vector<std::string>{"1"});
    EXPECT_TRUE(DataSetAnswer(*run("<SQL Query=\"SET search_path TO public\"/>")).classes.empty());

    // A database error passes out with the executor's context.
    try {
        run("<SQL Query=\"SELECT * FROM xq_missing\"/>");
        ADD_FAILURE() << "no exception";
    } catch (const CvDBException& e) {
        EXPECT_TRUE(e.vendorMessage().contains("ORA-00942"));
        EXPECT_TRUE(e.context().contains("XMLFromQuery::executeSQL"));
    }
}

TEST_F(XMLQueryTest, OsqlBindsValuesAndAnswersRowsIn128RowBlocks) {
    const Element answer = run(
        "<OSQL ClassName=\"Gen\" Query=\"SELECT g AS n, :label || g AS label, :at::timestamp AS at"
        " FROM generate_series(1, :count) g WHERE g &lt;&gt; :skip ORDER BY g\">"
        "<BIND Type=\"string\" Value=\"r\"/>"
        "<BIND Type=\"datetime\" Value=\"2005/03/01 12:30:00\" Format=\"ignored\"/>"
        "<BIND Type=\"Integer\" Value=\"301\"/>"
        "<BIND Type=\"int\" Value=\"150\"/></OSQL>");
    const DataSetAnswer a(*answer);
    ASSERT_EQ(a.classes.size(), 1u);
    const DataSetAnswer::Class& gen = a.classes[0];
    EXPECT_EQ(gen.name, "Gen");
    EXPECT_EQ(gen.members, (std::vector<std::string>{"n:INT", "label:STRING", "at:TIME"}));
    ASSERT_EQ(gen.rows.size(), 300u);
    // Row ids restart with every block of 128 rows.
    for (size_t i = 0; i < gen.rows.size(); ++i) {
        EXPECT_EQ(gen.ids[i], std::to_string(i % 128));
        const int n = static_cast<int>(i) + (i < 149 ? 1 : 2);
        EXPECT_EQ(gen.rows[i],
                  std::to_string(n) + "\tr" + std::to_string(n) + "\t2005/03/01 12:30:00");
    }

    const DataSetAnswer empty(*run("<OSQL Query=\"SELECT 1 AS one WHERE false\"/>"));
    ASSERT_EQ(empty.classes.size(), 1u);
    EXPECT_EQ(empty.classes[0].members, std::vector<std::string>{"one:INT"});
    EXPECT_TRUE(empty.classes[0].rows.empty());

    exec("CREATE TABLE xq_osql (id int)");
    EXPECT_TRUE(DataSetAnswer(*run("<OSQL Query=\"INSERT INTO xq_osql VALUES (:1)\">"
                                   "<BIND Type=\"int\" Value=\"5\"/></OSQL>"))
                    .classes.empty());
    EXPECT_EQ(scalar("SELECT string_agg(id::text, ',') FROM xq_osql"), "5");

    EXPECT_EQ(failure("<OSQL Query=\"SELECT :1\"><BIND Type=\"number\" Value=\"1\"/></OSQL>"),
              "Unrecognised procedure argument type.");
    // The connection serves the next request after a failure in the middle of the rows.
    EXPECT_NE(failure("<OSQL Query=\"SELECT 1 / (200 - g) FROM generate_series(1, 300) g\"/>"),
              "no exception");
    EXPECT_EQ(DataSetAnswer(*run("<OSQL Query=\"SELECT 7 AS seven\"/>")).classes[0].rows,
              std::vector<std::string>{"7"});
}

TEST_F(XMLQueryTest, RequestsAreDispatchedByTheirExactName) {
    EXPECT_EQ(failure("<sql Query=\"SELECT 1\"/>"),
              "Oracle query, unrecognized Input Element: sql");
    try {
        run("<QUERY/>");
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(e.originator(), "test executor");
        EXPECT_EQ(e.traceMessage(), "XMLFromQuery::fetchXML()");
    }
    EXPECT_EQ(thrownMessage([&] { query->fetchXML(static_cast<CvXMLElement*>(nullptr)); }),
              "XMLFromQuery::fetchXML(): no request element");
    EXPECT_EQ(failure("<SQL").substr(0, 18), "XML Parse failed: ");
    const RWEString text = query->fetchXMLString(RWEString("<SQL Query=\"SELECT 'a' AS x\"/>"));
    EXPECT_TRUE(text.contains("<DATASET")) << text;
    EXPECT_TRUE(text.contains("<![CDATA[a]]>")) << text;
}

TEST_F(XMLQueryTest, SlowSqlRequestsAreReportedAndOsqlRequestsNever) {
    TraceCapture log;
    const Switch limit("CV_TIME_XMLQUERY", "1");
    run("<SQL Query=\"SELECT pg_sleep(1.1)\"/>");
    run("<OSQL Query=\"SELECT pg_sleep(1.1)\"/>");
    EXPECT_EQ(log.count("Slow Query took "), 1u) << log.text();
    EXPECT_TRUE(log.has("XMLFromQuery::executeSQL")) << log.text();
}

class ProcTest : public XMLQueryTest {
  protected:
    void SetUp() override {
        XMLQueryTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec(
            "CREATE OR REPLACE FUNCTION xq_mix(a int, INOUT b text, OUT c double precision, d "
            "timestamp,"
            " OUT return_value int) LANGUAGE plpgsql AS $$BEGIN"
            "  c := coalesce(a, -1) * 1.5; b := coalesce(b, '<null>') || '!';"
            "  return_value := length(b); END$$");
        std::string params, sum;
        for (int i = 1; i <= 33; ++i) {
            params += (i > 1 ? ", a" : "a") + std::to_string(i) + " int DEFAULT 0";
            sum += (i > 1 ? " + a" : "a") + std::to_string(i);
        }
        exec(("CREATE OR REPLACE FUNCTION xq_wide(" + params +
              ") RETURNS int LANGUAGE sql AS 'SELECT " + sum + "'")
                 .c_str());
    }
    // A PROCEDURE request calling `name` with `n` ARG elements of Value 1.
    static RWEString wide(const char* name, int n) {
        RWEString r = RWEString("<PROCEDURE Name=\"") + name + "\">";
        for (int i = 0; i < n; ++i) r += "<ARG Value=\"1\"/>";
        return r + "</PROCEDURE>";
    }
};

TEST_F(ProcTest, ArgumentsComeBackAfterTheCallWithTheReturnValue) {
    const Element answer =
        run("<PROCEDURE Name=\"xq_mix\">"
            "<ARG Name=\"a\" Value=\"4\" Type=\"ignored\"><X/></ARG>"
            "<ARG Name=\"b\" Value=\"ab\" Null=\"no\"/>"
            "<ARG Name=\"c\" Value=\"99\"/>"
            "<ARG Name=\"d\" Value=\"2005/03/01 12:30:00\"/>"
            "</PROCEDURE>");
    EXPECT_EQ(CvXMLio::writeToString(answer.get(), CvXMLio::XMLCompact),
              "<DATASET><ARG Name=\"a\" Value=\"4\" Type=\"ignored\"/>"
              "<ARG Name=\"b\" Value=\"ab!\"/>"
              "<ARG Name=\"c\" Value=\"6\"/>"
              "<ARG Name=\"d\" Value=\"2005/03/01 12:30:00\"/>"
              "<ARG Name=\"ReturnValue\" Value=\"3\"/></DATASET>");

    // Nulls: an IN argument is sent as null; an OUT or INOUT one still sends its Value text
    // and is answered as null.
    const Element nulls =
        run("<PROCEDURE Name=\"XQ_MIX\"><ARG Value=\"4\" Null=\"YES\"/>"
            "<ARG Value=\"ab\" Null=\"yes\"/><ARG Value=\"0\"/><ARG Null=\"yes\"/></PROCEDURE>");
    EXPECT_EQ(CvXMLio::writeToString(nulls.get(), CvXMLio::XMLCompact),
              "<DATASET><ARG Null=\"yes\"/><ARG Null=\"yes\"/><ARG Value=\"-1.5\"/>"
              "<ARG Null=\"yes\"/><ARG Name=\"ReturnValue\" Value=\"3\"/></DATASET>");

    // Without arguments the procedure is called blind; a plain function's value is the
    // return value, a void one has none.
    exec("CREATE FUNCTION xq_answer() RETURNS int LANGUAGE sql AS 'SELECT 42'");
    exec("CREATE FUNCTION xq_nothing() RETURNS void LANGUAGE sql AS ''");
    EXPECT_EQ(
        CvXMLio::writeToString(run("<PROCEDURE Name=\"xq_answer\"/>").get(), CvXMLio::XMLCompact),
        "<DATASET><ARG Name=\"ReturnValue\" Value=\"42\"/></DATASET>");
    EXPECT_EQ(
        CvXMLio::writeToString(run("<PROCEDURE Name=\"xq_nothing\"/>").get(), CvXMLio::XMLCompact),
        "<DATASET><ARG Name=\"ReturnValue\" Null=\"yes\"/></DATASET>");
    EXPECT_TRUE(CvXMLio::writeToString(run(wide("xq_wide", 32)).get(), CvXMLio::XMLCompact)
                    .contains("<ARG Name=\"ReturnValue\" Value=\"32\"/>"));
}

TEST_F(ProcTest, ArgumentListsThatDoNotFitAreRefused) {
    EXPECT_EQ(failure(wide("xq_wide", 33)),
              "Cannot accept more than 32 arguments to a stored procedure");
    EXPECT_EQ(failure(wide("xq_mix", 5)), "There are too many parameters for procedure call.");
    EXPECT_EQ(failure(wide("xq_none", 1)), "Specified stored proc not found in db: xq_none");
    // Called blind, an unknown procedure fails with the database's own error.
    const std::string blind = failure("<PROCEDURE Name=\"xq_none\"/>");
    EXPECT_NE(blind, "no exception");
    EXPECT_EQ(blind.find("Specified stored proc"), std::string::npos) << blind;

    try {
        run(wide("xq_mix", 5));
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_TRUE(e.context().contains("executing Oracle stored proc: xq_mix"));
        EXPECT_EQ(e.traceMessage(), "XMLFromQuery::fetchXML()");
    }
    // An argument by its own type.
    CvXMLElement arg(nullptr, "ARG");
    arg.setAttribute("Type", "blob", 0);
    EXPECT_EQ(thrownMessage([&] { std::unique_ptr<DbParam>(query->getArg(arg)); }),
              "Unrecognised procedure argument type: blob");
    arg.setAttribute("Type", "date", 1);
    arg.setAttribute("Null", "Yes", 0);
    const std::unique_ptr<DbParam> p(query->getArg(arg));
    EXPECT_TRUE(p->isNull());
}

// A value its parameter cannot hold is refused with the argument named; nothing is sent.
TEST_F(ProcTest, ValuesTheParameterCannotHoldAreRefusedBeforeAnythingIsSent) {
    exec("CREATE TABLE xq_tallies (n int)");
    exec(
        "CREATE FUNCTION xq_tally(p_n int, p_at timestamp) RETURNS int LANGUAGE plpgsql"
        " AS $$BEGIN INSERT INTO xq_tallies VALUES (p_n); RETURN p_n; END$$");
    auto call = [](const char* n, const char* at) {
        return RWEString("<PROCEDURE Name=\"xq_tally\"><ARG Name=\"count\" Value=\"") + n +
               "\"/><ARG Value=\"" + at + "\"/></PROCEDURE>";
    };
    EXPECT_EQ(failure(call("99999999999", "")),
              "Invalid value of ARG \"count\": \"99999999999\" is out of range for int");
    EXPECT_EQ(failure(call("12abc", "")),
              "Invalid value of ARG \"count\": \"12abc\" is not a number");
    EXPECT_EQ(failure(call("1", "garbage")),
              "Invalid value of ARG \"p_at\": \"garbage\" is not a readable date-time");
    EXPECT_EQ(failure("<OSQL Query=\"INSERT INTO xq_tallies VALUES (:1)\">"
                      "<BIND Type=\"int\" Value=\"99999999999\"/></OSQL>"),
              "Invalid value of BIND: \"99999999999\" is out of range for int");
    EXPECT_EQ(failure("<OSQL Query=\"INSERT INTO xq_tallies VALUES (:1)\">"
                      "<BIND Name=\"n\" Type=\"float\" Value=\"1e999\"/></OSQL>"),
              "Invalid value of BIND \"n\": \"1e999\" is out of range for double");
    EXPECT_EQ(scalar("SELECT count(*) FROM xq_tallies"), "0");
    // In range, and an empty date is NULL.
    const Element answer = run(call("2147483647", ""));
    EXPECT_TRUE(CvXMLio::writeToString(answer.get(), CvXMLio::XMLCompact)
                    .contains("<ARG Name=\"ReturnValue\" Value=\"2147483647\"/>"));
    EXPECT_EQ(scalar("SELECT count(*) FROM xq_tallies"), "1");
}

TEST_F(XMLQueryTest, BulkInsertLoadsAllRowsInOneStreamedStatement) {
    exec(
        "CREATE TABLE xq_bulk (id int, name varchar(20), amount double precision,"
        " at timestamp(0), flag bigint)");
    // Every statement records how many rows it inserted.
    exec("CREATE TABLE xq_batches (n int)");
    exec(
        "CREATE FUNCTION xq_count() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN"
        " INSERT INTO xq_batches SELECT count(*) FROM inserted; RETURN NULL; END$$");
    exec(
        "CREATE TRIGGER xq_count AFTER INSERT ON xq_bulk REFERENCING NEW TABLE AS inserted"
        " FOR EACH STATEMENT EXECUTE FUNCTION xq_count()");

    CvXMLElement request(nullptr, "BULKINSERT");
    CvXMLElement* cls = request.appendElement("SCHEMA")->appendElement("CLASS");
    cls->setAttribute("Name", "XQ_Bulk", 0);
    const char* members[][3] = {{"ID", "int", ""},
                                {"name", "STRING", ""},
                                {"amount", "Double", ""},
                                {"at", "DATE", "%d.%m.%Y %H:%M"},
                                {"flag", "UINT", ""}};
    for (const auto& m : members) {
        CvXMLElement* member = cls->appendElement("DATAMEMBER");
        member->setAttribute("Name", m[0], 0);
        member->setAttribute("Type", m[1], 0);
        if (*m[2]) member->setAttribute("Format", m[2], 0);
    }
    CvXMLElement* data = request.appendElement("DATA");
    for (int i = 0; i < 2500; ++i)
        data->appendElement("OBJECT")->appendCharacterData(
            std::to_string(i) + "\tn" + std::to_string(i) + "\t" + std::to_string(i) +
            ".5\t01.03.2005 12:30\t" + std::to_string(i % 7));
    // Separators inside values, missing values, empty values.
    data->appendElement("OBJECT")->appendCharacterData("-1\ta\x7f\x62\t\t01.03.2005 00:00\t");
    data->appendElement("OBJECT")->appendCharacterData("-2\t\"q\\\"\t\t01.03.2005 00:00");

    const Element done(query->fetchXML(&request));
    EXPECT_EQ(CvXMLio::writeToString(done.get(), CvXMLio::XMLCompact), "<DONE/>");
    // The inserter's batches of 1,000 rows are streamed to the server as one COPY statement.
    EXPECT_EQ(scalar("SELECT string_agg(n::text, ',') FROM xq_batches"), "2502");
    EXPECT_EQ(scalar("SELECT count(*) FROM xq_bulk WHERE name = 'n' || id AND amount = id + 0.5"
                     " AND at = '2005-03-01 12:30' AND flag = id % 7"),
              "2500");
    EXPECT_EQ(scalar("SELECT concat_ws('/', name, amount IS NULL, at, flag IS NULL)"
                     " FROM xq_bulk WHERE id = -1"),
              "a\tb/t/2005-03-01 00:00:00/t");
    EXPECT_EQ(scalar("SELECT concat_ws('/', name, amount IS NULL, flag IS NULL)"
                     " FROM xq_bulk WHERE id = -2"),
              "\"q\\\"/t/t");
}

// A text that is not a number of its column's type refuses the whole request, naming the
// column and the text, and stores nothing of it.
TEST_F(XMLQueryTest, BulkInsertRefusesTextsThatAreNotNumbers) {
    exec("CREATE TABLE xq_numbers (v double precision)");
    const struct {
        const char* type;
        const char* text;
        const char* why;
    } cases[] = {{"INT", "abc", "is not a number"},        {"INT", "--3", "is not a number"},
                 {"INT", "12x", "is not a number"},        {"LONG", "12x", "is not a number"},
                 {"DOUBLE", "1e999", "is out of range for double"},   {"DOUBLE", "3.5xyz", "is not a number"},
                 {"DOUBLE", "nan", "is not a number"},     {"FLOAT", "1e39", "is out of range for float"},
                 {"UINT", "-1", "is out of range for unsigned"},        {"UINT", "x", "is not a number"}};
    for (const auto& c : cases) {
        const std::string message = failure(RWEString(
            std::string("<BULKINSERT><SCHEMA><CLASS Name=\"xq_numbers\"><DATAMEMBER Name=\"v\" Type=\"") + c.type +
            "\"/></CLASS></SCHEMA><DATA><OBJECT>1</OBJECT><OBJECT>" + c.text + "</OBJECT></DATA></BULKINSERT>"));
        EXPECT_EQ(message, std::string("Invalid value of column v in row 2: \"") + c.text + "\" " + c.why) << c.type;
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM xq_numbers"), "0");
    // Whole numbers with blanks around them, and an empty text (a null), are taken.
    run(RWEString("<BULKINSERT><SCHEMA><CLASS Name=\"xq_numbers\"><DATAMEMBER Name=\"v\" Type=\"DOUBLE\"/>"
                  "</CLASS></SCHEMA><DATA><OBJECT> 2.5 </OBJECT><OBJECT>-1e3</OBJECT><OBJECT></OBJECT></DATA></BULKINSERT>"));
    EXPECT_EQ(scalar("SELECT string_agg(coalesce(v::text, 'null'), ',' ORDER BY v NULLS LAST) FROM xq_numbers"),
              "-1000,2.5,null");
}

TEST_F(XMLQueryTest, BulkInsertRefusesNamesTheDatabaseDoesNotHaveAndBadRows) {
    exec("CREATE TABLE public.xq_target (id int, at timestamp(0))");
    auto request = [](const std::string& table, const std::string& columns,
                      const std::string& rows) {
        return RWEString("<BULKINSERT><SCHEMA><CLASS Name=\"" + table + "\">" + columns +
                         "</CLASS></SCHEMA><DATA>" + rows + "</DATA></BULKINSERT>");
    };
    const std::string id = "<DATAMEMBER Name=\"id\" Type=\"INT\"/>";
    const std::string row = "<OBJECT>1</OBJECT>";
    EXPECT_EQ(failure(request("xq_nowhere", id, row)),
              "Bulk Insertion: no table xq_nowhere in the database");
    EXPECT_EQ(failure(request("xq_target; DROP TABLE xq_target", id, row)),
              "Bulk Insertion: no table xq_target; DROP TABLE xq_target in the database");
    EXPECT_EQ(failure(request("a.b.xq_target", id, row)),
              "Bulk Insertion: no table a.b.xq_target in the database");
    EXPECT_EQ(failure(request("public.xq_target",
                              "<DATAMEMBER Name=\"id) SELECT 1; --\" Type=\"INT\"/>", row)),
              "Bulk Insertion: no column id) SELECT 1; -- in the table public.xq_target");
    EXPECT_EQ(failure(request("xq_target", "<DATAMEMBER Name=\"id\" Type=\"NUMBER\"/>", row)),
              "Unsupported column type: NUMBER");
    EXPECT_EQ(failure(request("xq_target", "<DATAMEMBER Name=\"at\" Type=\"DATE\"/>",
                              "<OBJECT>2005/03/01 12:30:00</OBJECT><OBJECT>2005-03-01</OBJECT>")),
              "Invalid value of column at in row 2: Couldn't parse date: 2005-03-01");
    EXPECT_EQ(failure("<BULKINSERT><SCHEMA><CLASS Name=\"a\"/><CLASS Name=\"b\"/></SCHEMA>"
                      "</BULKINSERT>"),
              "Bulk Insertion can only define one CLASS/Table");
    try {
        run(request("xq_target", id, "<OBJECT>1</OBJECT><OBJECT>99999999999</OBJECT>"));
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Invalid value of column id in row 2: \"99999999999\" is out of range for int");
        EXPECT_TRUE(e.context().contains("Bulk Insertion: row 2, column id")) << e.asString();
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM xq_target"), "0");
    run(request("xq_target", id, "<OBJECT>1</OBJECT><OBJECT></OBJECT>"));
    EXPECT_EQ(scalar("SELECT string_agg(coalesce(id::text, 'null'), ',') FROM xq_target"),
              "1,null");
    // A date column of kit seconds, and the schema-qualified name.
    run(request("public.xq_target", "<DATAMEMBER Name=\"at\" Type=\"TIME\" Format=\"RWTime\"/>",
                "<OBJECT>3000000000</OBJECT>"));
    EXPECT_EQ(scalar("SELECT count(*) FROM xq_target"
                     " WHERE at = to_timestamp(3000000000 - 2177452800)::timestamp"),
              "1");
}

}  // namespace
