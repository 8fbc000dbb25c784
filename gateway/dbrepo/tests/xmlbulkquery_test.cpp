// The XML bulk query against the test database.
#include "dbrepo/xmlbulkquery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "testing/database.h"

namespace {

// Members ("name:TYPE[:Length]") and rows ("id=text", with "~" for a null value) of the one
// class of an answer.
struct Answer {
    std::vector<std::string> members;
    std::vector<std::string> rows;
};

Answer read(const CvXMLElement& dataset) {
    Answer a;
    const RWOrdered members = dataset.getNamedElements("SCHEMA.CLASS.DATAMEMBER");
    for (size_t m = 0; m < members.entries(); ++m) {
        const auto* member = static_cast<const CvXMLElement*>(members.at(m));
        std::string text = member->getAttribute("Name").str() + ":" + member->getAttribute("Type").str();
        if (member->getAttributeNode("Length")) text += ":" + member->getAttribute("Length").str();
        a.members.push_back(text);
    }
    const RWOrdered objects = dataset.getNamedElements("DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i) {
        const auto* o = static_cast<const CvXMLElement*>(objects.at(i));
        a.rows.push_back(o->getAttribute("Id").str() + "=" + o->getCharacterDataString().str());
    }
    return a;
}

class XMLBulkQueryTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        conn = open().connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
    }
    Answer run(const std::string& sql, int arraySize = 1000) {
        XMLBulkQuery query(conn, "bulk", "%Y/%m/%d %H:%M:%S", arraySize);
        const std::string request = "<SQL Query=\"" + sql + "\"/>";
        std::unique_ptr<CvXMLElement> answer(query.fetchXML(RWEString(request.c_str())));
        EXPECT_EQ(answer->getAttribute("Separator"), "|");
        return read(*answer);
    }
    RWDBConnection conn;
};

TEST_F(XMLBulkQueryTest, ColumnsAreTypedAndValuesWrittenByTheirVectors) {
    const Answer a = run(
        "select 1::int a, 'x|y'::varchar(10) b, 2.5::float8 c, 12.34::numeric(10,2) d,"
        " 5::numeric(10,0) e, null::text f, ''::text g, 7.25::numeric n,"
        " timestamp '2005-03-01 12:30:00' t, date '2005-03-02' dt");
    EXPECT_EQ(a.members, (std::vector<std::string>{"a:INT", "b:STRING:10", "c:DOUBLE", "d:DOUBLE",
                                                   "e:INT", "f:STRING", "g:STRING", "n:DOUBLE",
                                                   "t:TIME", "dt:DATE"}));
    ASSERT_EQ(a.rows.size(), 1u);
    EXPECT_EQ(a.rows[0],
              "0=1|x\x7fy|2.5|12.34|5|||7.25|2005/03/01 12:30:00|2005/03/02 00:00:00");
}

TEST_F(XMLBulkQueryTest, WideIntegersAndDecimalsKeepTheirDigits) {
    const Answer a = run(
        "select 5000000000::bigint, 123456789.12::numeric(12,2), count(*), 4294967295::oid"
        " from (values (1)) v");
    EXPECT_EQ(a.members[0], "int8:INT");
    EXPECT_EQ(a.members[1], "numeric:DOUBLE");
    ASSERT_EQ(a.rows.size(), 1u);
    EXPECT_EQ(a.rows[0], "0=5000000000|123456789.1|1|-1");
    // Whole decimals beyond 64 bits keep their digits too.
    const Answer wide = run(
        "select 123456789012345678901234567890::numeric(30,0) w, (-99999999999999999999)::numeric(20,0) n,"
        " 42::numeric(30,0) s, 999999999999999999::numeric(18,0) l");
    EXPECT_EQ(wide.members, (std::vector<std::string>{"w:INT", "n:INT", "s:INT", "l:INT"}));
    ASSERT_EQ(wide.rows.size(), 1u);
    EXPECT_EQ(wide.rows[0], "0=123456789012345678901234567890|-99999999999999999999|42|999999999999999999");
}

TEST_F(XMLBulkQueryTest, RowNumbersRunOnAcrossBlocksAndLongTextsStayWhole) {
    const Answer a = run(
        "select g, repeat('t', 300 + g) from generate_series(0, 2499) g", 1000);
    ASSERT_EQ(a.rows.size(), 2500u);
    for (int row : {0, 1000, 2499}) {
        std::string expected = RWEString::format("%d=%d|", row, row).str();
        expected.append(static_cast<size_t>(300 + row), 't');
        EXPECT_EQ(a.rows[static_cast<size_t>(row)], expected);
    }
}

TEST_F(XMLBulkQueryTest, TwoResultTablesGiveTwoClasses) {
    XMLBulkQuery query(conn, "bulk", "%Y/%m/%d", 10);
    std::unique_ptr<CvXMLElement> answer(
        query.fetchXML(RWEString("<SQL Query=\"select 1 a; select 'z' b, 2 c\"/>")));
    const RWOrdered classes = answer->getNamedElements("SCHEMA.CLASS");
    ASSERT_EQ(classes.entries(), 2u);
    const RWOrdered objects = answer->getNamedElements("DATA.OBJECT");
    ASSERT_EQ(objects.entries(), 2u);
    EXPECT_EQ(static_cast<const CvXMLElement*>(objects.at(1))->getCharacterDataString(), "z|2");
}

TEST_F(XMLBulkQueryTest, BulkInsertAnswerIsHeldByACountedHandle) {
    RWDBResult made = conn.executeSql("create table xb_rows (id int, name varchar(10))");
    ASSERT_TRUE(made.isValid()) << made.status().message();
    XMLBulkQuery query(conn, "bulk", "%Y/%m/%d", 10);
    std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(
        "<BULKINSERT><SCHEMA><CLASS Name=\"xb_rows\"><DATAMEMBER Name=\"id\" Type=\"INT\"/>"
        "<DATAMEMBER Name=\"name\" Type=\"STRING\"/></CLASS></SCHEMA><DATA>"
        "<OBJECT>1|a</OBJECT><OBJECT>2|b</OBJECT><OBJECT>3|c</OBJECT></DATA></BULKINSERT>"));
    ASSERT_TRUE(request);
    const SmartPtr<CvXMLElement> done = query.doExecuteBulkInsert(*request);
    ASSERT_TRUE(done);
    RWDBReader rd = conn.executeSql("select count(*), string_agg(name, '' order by id) from xb_rows")
                        .table()
                        .reader();
    int n = 0;
    RWCString names;
    ASSERT_TRUE(rd());
    rd >> n >> names;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(names, "abc");
}

}  // namespace
