#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/tokenizer.h"
#include "reportdefs/busyhourdeterminerdef.h"

namespace {

// A row as the data-server answer parser hands it over: "|" separated, DEL for "|".
BusyHourDeterminerDef fromRow(const RWEString& id, const RWEString& row) {
    CvStringTokenizer tokens(row, '|', 0, '\x7f');
    return BusyHourDeterminerDef(id, tokens);
}

void expectSame(const BusyHourDeterminerDef& a, const BusyHourDeterminerDef& b) {
    EXPECT_EQ(a.Id, b.Id);
    EXPECT_EQ(a.clusterEntityId, b.clusterEntityId);
    EXPECT_EQ(a.entityId, b.entityId);
    EXPECT_EQ(a.fieldId, b.fieldId);
    EXPECT_EQ(a.expressionString, b.expressionString);
    EXPECT_EQ(a.startFromNth, b.startFromNth);
    EXPECT_EQ(a.numberOfHours, b.numberOfHours);
    EXPECT_EQ(a.storedInTable, b.storedInTable);
    EXPECT_EQ(a.summaryColumn, b.summaryColumn);
    EXPECT_EQ(a.frequencyColumn, b.frequencyColumn);
    EXPECT_EQ(a.pabh, b.pabh);
}

const BusyHourDeterminerDef calls("7", "12", "3", "45", "CALLS", 0, 3, 1);

}  // namespace

TEST(BusyHourDeterminerDef, WritesItsSchemaAndDataObject) {
    CvXMLElement parent(nullptr, "DATA");
    calls.xmlData(&parent);
    int i = 0;
    CvXMLElement* object = parent.getElement(i, "OBJECT");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getAttribute("Class"), "BusyHourDeterminer");
    EXPECT_EQ(object->getAttribute("Id"), "7");
    EXPECT_EQ(object->getCharacterDataString(), "7|12|3|45|CALLS|0|3|||");

    CvXMLElement schema(nullptr, "SCHEMA");
    calls.xmlSchema(&schema);
    i = 0;
    CvXMLElement* cls = schema.getElement(i, "CLASS");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->getAttribute("Name"), "BusyHourDeterminer");
    std::vector<std::string> members;
    int j = 0;
    while (CvXMLElement* m = cls->getElement(j, "DATAMEMBER"))
        members.push_back(std::string(m->getAttribute("Name").data()) + ":" + m->getAttribute("Type").data());
    EXPECT_EQ(members, (std::vector<std::string>{"Id:INT", "clusterEntityId:INT", "entityId:INT", "fieldId:INT",
                                                 "expressionString:STRING", "startFromNth:INT", "numberOfHours:INT",
                                                 "storedInTable:STRING", "summaryColumn:STRING",
                                                 "frequencyColumn:STRING"}));
}

TEST(BusyHourDeterminerDef, ReadsTheTextForm) {
    expectSame(fromRow("7", "12|3|45|CALLS|0|3|-|-|-|1"), calls);

    // The stored busy-hour select's row: storage texts "-", three hours from rank 0.
    const BusyHourDeterminerDef stored = fromRow("9", "12|3|45|Calls|0|3|-|-|-|0");
    EXPECT_EQ(stored.isValid(), 1);
    EXPECT_EQ(stored.storedInTable, "");
    EXPECT_EQ(stored.summaryColumn, "");
    EXPECT_EQ(stored.frequencyColumn, "");
    EXPECT_EQ(stored.startFromNth, 0);
    EXPECT_EQ(stored.numberOfHours, 3);

    // A short row: the missing texts empty, the missing numbers 0.
    const BusyHourDeterminerDef shortRow = fromRow("1", "12|3");
    EXPECT_EQ(shortRow.entityId, "3");
    EXPECT_EQ(shortRow.fieldId, "");
    EXPECT_EQ(shortRow.expressionString, "");
    EXPECT_EQ(shortRow.numberOfHours + shortRow.startFromNth + shortRow.pabh, 0);
    EXPECT_EQ(shortRow.isValid(), 0);

    // "-" stays as the expression; counts that are not numbers read as 0; storage kept.
    const BusyHourDeterminerDef odd = fromRow("2", "x|y|z|-|a|b|T|S|F");
    EXPECT_EQ(odd.expressionString, "-");
    EXPECT_EQ(odd.isValid(), 1);
    EXPECT_EQ(odd.startFromNth, 0);
    EXPECT_EQ(odd.numberOfHours, 0);
    EXPECT_EQ(odd.storedInTable, "T");
    EXPECT_EQ(odd.summaryColumn, "S");
    EXPECT_EQ(odd.frequencyColumn, "F");
    EXPECT_EQ(odd.pabh, 0);

    // Leading digits count.
    EXPECT_EQ(fromRow("3", "c|e|f|X|4h|12x|-|-|-|2z").numberOfHours, 12);
}

TEST(BusyHourDeterminerDef, DataWithSeparatorsReadsBackThroughXmlText) {
    BusyHourDeterminerDef def("11", "12", "3", "45", "A|B + C", 2, 4, 0);
    def.storedInTable = "BH|TABLE";
    def.summaryColumn = "SUM";
    CvXMLElement parent(nullptr, "DATA");
    def.xmlData(&parent);
    std::unique_ptr<CvXMLElement> read(CvXMLio::elementFromString(CvXMLio::writeToString(&parent)));
    ASSERT_TRUE(read);
    int i = 0;
    CvXMLElement* object = read->getElement(i, "OBJECT");
    ASSERT_NE(object, nullptr);
    // The reader takes the first value as the id and hands the rest to the text form.
    CvStringTokenizer tokens(object->getCharacterDataString(), '|', 0, '\x7f');
    const RWEString id = tokens.next();
    expectSame(BusyHourDeterminerDef(id, tokens), def);
}

TEST(BusyHourDeterminerDef, TemporaryCopiesAndValidity) {
    const BusyHourDeterminerDef temp("12", 2, 5);
    EXPECT_EQ(temp.Id, "temp");
    EXPECT_EQ(temp.clusterEntityId, "12");
    EXPECT_EQ(temp.startFromNth, 2);
    EXPECT_EQ(temp.numberOfHours, 4);
    EXPECT_EQ(temp.pabh, 0);
    EXPECT_EQ(temp.entityId + temp.fieldId + temp.expressionString + temp.storedInTable, "");

    BusyHourDeterminerDef stored = calls;
    stored.storedInTable = "T";
    stored.summaryColumn = "S";
    stored.frequencyColumn = "F";
    const BusyHourDeterminerDef other(stored, 1, 2);
    BusyHourDeterminerDef expected = stored;
    expected.startFromNth = 1;
    expected.numberOfHours = 2;
    expectSame(other, expected);

    std::unique_ptr<BusyHourDeterminerDef> clone(stored.clone());
    expectSame(*clone, stored);
    // Collectables compare by identity.
    EXPECT_FALSE(clone->isEqual(&stored));
    EXPECT_TRUE(stored.isEqual(&stored));

    BusyHourDeterminerDef noExpression = stored;
    noExpression.expressionString = "";
    EXPECT_EQ(noExpression.isValid(), 0);
    EXPECT_EQ(BusyHourDeterminerDef().isValid(), 0);
}

TEST(ColumnSortDirection, ConvertsItsTexts) {
    const struct {
        const char* text;
        int value;
    } reads[] = {{"DESC", 2}, {"Descending", 2}, {"D", 2}, {"ASC", 1}, {"asc", 0}, {"X", 0}, {"", 0}};
    for (const auto& r : reads) EXPECT_EQ(ColumnSortDirection::fromString(r.text), r.value) << r.text;

    const struct {
        int value;
        const char *shortText, *numText, *longText;
    } writes[] = {{0, "N", "", ""}, {1, "A", "1", "ASC"}, {2, "D", "2", "DESC"}, {7, "", "", ""}};
    for (const auto& w : writes) {
        const ColumnSortDirection d(w.value);
        EXPECT_EQ(d.toString(), w.shortText) << w.value;
        EXPECT_EQ(d.toNumString(), w.numText) << w.value;
        EXPECT_EQ(d.toLongString(), w.longText) << w.value;
    }
}
