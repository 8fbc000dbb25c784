// Stored summaries and stored busy hours read from PM_BusyHour on the private cluster, the
// statements answered by the in-process XML query server as a data server answers them,
// and the same rows written into a definition document and read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/tokenizer.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/storedsummary.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "tracelog/trace.h"

namespace {

// Owns what a reader puts into it.
struct Results : RWOrdered {
    ~Results() override { clearAndDestroy(); }
    StoredSummaryDef* summary(size_t i) const { return static_cast<StoredSummaryDef*>(at(i)); }
    BusyHourDeterminerDef* determiner(size_t i) const { return static_cast<BusyHourDeterminerDef*>(at(i)); }
};

// The character data of the i-th OBJECT.
std::string rowOf(const CvXMLElement& data, size_t i) {
    const auto* object = static_cast<const CvXMLElement*>(data.getNamedElements("OBJECT").at(i));
    const CvXMLCharacterData* row = object->getCharacterData();
    return row ? row->getData().data() : "";
}

std::string day(const RWDate& d) { return d.asString("%Y-%m-%d").data(); }

// The answer of a data server to a definition document holding these objects.
RWEString documentAnswer(const CvXMLElement& schema, const CvXMLElement& data) {
    return "<RESPONSE><DATASET Separator=\"|\">" + CvXMLio::writeToString(&schema, CvXMLio::XMLCompact) +
           CvXMLio::writeToString(&data, CvXMLio::XMLCompact) + "</DATASET></RESPONSE>";
}

void read(XMLResponseTarget& reader, const RWEString& answer) {
    XMLResponse parser(&reader);
    parser.parse(answer, FlatXMLResponse::START);
}

class StoredRows : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql :
             {"DELETE FROM RG_TaskList", "DELETE FROM PM_ReportSpec", "DELETE FROM PM_BusyHour",
              "DELETE FROM cvd_dict_name", "DELETE FROM cvd_field_def",
              "INSERT INTO cvd_field_def VALUES (45, 3), (46, 3)",
              "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (45, 0, 'calls'), (45, 1, 'appels'),"
              " (46, 1, 'only elsewhere')",
              "INSERT INTO PM_BusyHour VALUES (17, 'weekly', 'W', 12, 45, '2024-01-01', '2024-01-31', 1, 3),"
              " (18, 'plain', NULL, 5, NULL, NULL, NULL, NULL, NULL),"
              " (19, 'unnamed', 'D', 7, 46, NULL, NULL, 2, 2)",
              "INSERT INTO PM_ReportSpec (Id, ReportKind, busyHourId) VALUES (9, 'H', 17)",
              "INSERT INTO RG_TaskList (Id, ReportSpecId) VALUES (42, 9)"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "stored rows");
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
    }

    // The reader's statement as a DB query with separator "|", its rows named className;
    // the answer text goes through the response parser into the reader.
    void fetch(StoredRowReader& reader, const char* className) {
        CvXMLElement query(nullptr, "QUERY");
        query.setAttribute("Type", "DB", 0);
        CvXMLElement* separator = query.appendElement("SET_VALUE");
        separator->setAttribute("Name", "DB.DataSeparator", 0);
        separator->setAttribute("Value", "|", 0);
        CvXMLElement* sql = query.appendElement("SQL");
        sql->setAttribute("Query", reader.sql(), 0);
        sql->setAttribute("ClassName", className, 0);
        std::unique_ptr<CvXMLElement> answer(server->executeQuery(query));
        ASSERT_TRUE(answer);
        read(reader, CvXMLio::writeToString(answer.get()));
    }

    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
};

}  // namespace

TEST_F(StoredRows, SummariesOfAllTasksAndThroughTheDocument) {
    Results all;
    StoredSummaryReader reader(all, 0);
    fetch(reader, "StoredSummary");
    ASSERT_EQ(all.entries(), 3u);
    // Rows without a field come first.
    EXPECT_EQ(all.summary(0)->Id(), "18");
    const StoredSummaryDef* s17 = all.summary(1)->Id() == "17" ? all.summary(1) : all.summary(2);
    const StoredSummaryDef* s18 = all.summary(0);
    EXPECT_EQ(s17->span().type(), TimeAggWeek);
    EXPECT_EQ(s17->entityId(), "12");
    EXPECT_EQ(s17->isBusyHour(), 1);
    EXPECT_EQ(day(s17->firstAvail()), "2024-01-01");
    EXPECT_TRUE(s17->covers(RWDate(1, 1, 2024), RWDate(31, 1, 2024)));
    EXPECT_TRUE(s17->covers(RWDate(1, 1, 2024), RWDate(1, 1, 2024)));
    EXPECT_FALSE(s17->covers(RWDate(31, 12, 2023), RWDate(31, 1, 2024)));
    EXPECT_FALSE(s17->covers(RWDate(2, 1, 2024), RWDate(1, 2, 2024)));
    EXPECT_EQ(s18->span().type(), TimeAggNone);
    EXPECT_EQ(s18->isBusyHour(), 0);
    EXPECT_FALSE(s18->firstAvail().isValid());
    EXPECT_FALSE(s18->covers(RWDate(1, 1, 2024), RWDate(1, 1, 2024)));

    CvXMLElement schema(nullptr, "SCHEMA"), data(nullptr, "DATA");
    s17->xmlSchema(&schema);
    s17->xmlData(&data);
    s18->xmlData(&data);
    EXPECT_EQ(schema.getNamedElements("CLASS.DATAMEMBER").entries(), 6u);
    EXPECT_EQ(rowOf(data, 0), "17|W|12|2024-01-01 00:00:00|2024-01-31 00:00:00|1");
    EXPECT_EQ(rowOf(data, 1), "18|N|5|||0");

    Results back;
    StoredSummaryReader again(back, 0);
    read(again, documentAnswer(schema, data));
    ASSERT_EQ(back.entries(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const StoredSummaryDef* original = i == 0 ? s17 : s18;
        const StoredSummaryDef* copy = back.summary(i);
        EXPECT_EQ(copy->Id(), original->Id());
        EXPECT_EQ(copy->span().type(), original->span().type());
        EXPECT_EQ(copy->entityId(), original->entityId());
        EXPECT_EQ(copy->firstAvail(), original->firstAvail());
        EXPECT_EQ(copy->lastAvail(), original->lastAvail());
        EXPECT_EQ(copy->isBusyHour(), original->isBusyHour());
    }
}

TEST_F(StoredRows, TheRowsOfOneTask) {
    Results summaries;
    StoredSummaryReader summaryReader(summaries, 42);
    fetch(summaryReader, "StoredSummary");
    ASSERT_EQ(summaries.entries(), 1u);
    EXPECT_EQ(summaries.summary(0)->Id(), "17");

    Results determiners;
    StoredBusyHourReader busyHours(determiners, 42);
    fetch(busyHours, "BusyHourDeterminer");
    ASSERT_EQ(determiners.entries(), 1u);
    const BusyHourDeterminerDef& d = *determiners.determiner(0);
    EXPECT_EQ(d.Id, "17");
    EXPECT_EQ(d.clusterEntityId, "12");
    EXPECT_EQ(d.entityId, "3");
    EXPECT_EQ(d.fieldId, "45");
    EXPECT_EQ(d.expressionString, "calls");
    EXPECT_EQ(d.startFromNth, 0);
    EXPECT_EQ(d.numberOfHours, 3);
    EXPECT_EQ(d.storedInTable, "");
    EXPECT_EQ(d.pabh, 0);

    // The determiner's own row read back gives an equal definition.
    CvXMLElement schema(nullptr, "SCHEMA"), data(nullptr, "DATA");
    d.xmlSchema(&schema);
    d.xmlData(&data);
    Results back;
    StoredBusyHourReader again(back, 0);
    read(again, documentAnswer(schema, data));
    ASSERT_EQ(back.entries(), 1u);
    const BusyHourDeterminerDef& c = *back.determiner(0);
    EXPECT_EQ(c.Id, d.Id);
    EXPECT_EQ(c.clusterEntityId, d.clusterEntityId);
    EXPECT_EQ(c.entityId, d.entityId);
    EXPECT_EQ(c.fieldId, d.fieldId);
    EXPECT_EQ(c.expressionString, d.expressionString);
    EXPECT_EQ(c.startFromNth, d.startFromNth);
    EXPECT_EQ(c.numberOfHours, d.numberOfHours);
    EXPECT_EQ(c.storedInTable, d.storedInTable);
    EXPECT_EQ(c.summaryColumn, d.summaryColumn);
    EXPECT_EQ(c.frequencyColumn, d.frequencyColumn);
    EXPECT_EQ(c.pabh, d.pabh);

    // Of all tasks only the busy hours whose field has a name in the default set.
    Results everyTask;
    StoredBusyHourReader all(everyTask, 0);
    fetch(all, "BusyHourDeterminer");
    ASSERT_EQ(everyTask.entries(), 1u);
    EXPECT_EQ(everyTask.determiner(0)->Id, "17");

    // An unknown task has no rows.
    Results none;
    StoredBusyHourReader unknown(none, 43);
    fetch(unknown, "BusyHourDeterminer");
    EXPECT_EQ(none.entries(), 0u);
}

TEST(StoredRowReaders, OnlyRowsOfTheirOwnClass) {
    Results out;
    StoredSummaryReader reader(out, 0);
    auto row = [&](const char* text) {
        CvStringTokenizer values(text, '|', 0, '\x7f');
        reader.addObject("", "", values);
    };
    row("1|D|5|2024-01-01|2024-01-02|0");  // no class open
    reader.openClass("StoredSummary", -1);
    reader.openClass("Table1", -1);  // leaves the class as it is
    row("2|D|5|2024-01-01 13:00:00|garbage|x");
    reader.openClass("BusyHourDeterminer", 1);
    row("3|D|5|||0");
    reader.openClass("StoredSummary", -1);
    reader.closeClass("Other");
    row("4|D|5|||0");
    ASSERT_EQ(out.entries(), 1u);
    EXPECT_EQ(out.summary(0)->Id(), "2");
    EXPECT_EQ(day(out.summary(0)->firstAvail()), "2024-01-01");
    EXPECT_FALSE(out.summary(0)->lastAvail().isValid());
    EXPECT_EQ(out.summary(0)->isBusyHour(), 0);
}

TEST(StoredRowReaders, AnySpanCharacterReadsBack) {
    // The span is the first character of its text, whatever it is; a "|" there must not
    // shift the values after it.
    Results out;
    StoredSummaryReader reader(out, 0);
    reader.openClass("StoredSummary", -1);
    CvStringTokenizer values("17|\x7fv1P|5|2024-01-01||1", '|', 0, '\x7f');
    reader.addObject("", "", values);
    ASSERT_EQ(out.entries(), 1u);
    CvXMLElement data(nullptr, "DATA");
    out.summary(0)->xmlData(&data);
    EXPECT_EQ(rowOf(data, 0), "17|\x7f|5|2024-01-01 00:00:00||1");
    CvStringTokenizer back(rowOf(data, 0).c_str(), '|', 0, '\x7f');
    reader.addObject("", "", back);
    ASSERT_EQ(out.entries(), 2u);
    EXPECT_EQ(out.summary(1)->span().toString(), "|");
    EXPECT_EQ(out.summary(1)->entityId(), "5");
    EXPECT_EQ(out.summary(1)->isBusyHour(), 1);
}
