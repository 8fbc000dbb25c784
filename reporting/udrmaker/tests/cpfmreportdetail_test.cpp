// The "Summary" section of a message report over answers made here: separators, headings,
// the spreadsheet and telephone forms, values holding the separator, the criteria block and
// the split first row.
#include "udrmaker/cpfmreportdetail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "csvreadback.h"
#include "domtree/xmlelement.h"
#include "testing/thrown.h"

namespace {

// A DATASET answer with one OBJECT per text.
std::unique_ptr<CvXMLElement> answer(const std::vector<std::string>& texts, const char* separator = "|") {
    auto root = std::make_unique<CvXMLElement>(nullptr, "DATASET");
    if (separator) root->setAttribute("Separator", separator, 0);
    CvXMLElement* data = root->appendElement("DATA");
    for (const std::string& t : texts) {
        CvXMLElement* o = data->appendElement("OBJECT");
        o->setAttribute("Class", "Table1", 0);
        o->appendCharacterData(t.c_str());
    }
    return root;
}

RWEStringCollection collection(const std::vector<std::string>& texts) {
    RWEStringCollection c;
    for (const std::string& t : texts) c.insert(t.c_str());
    return c;
}

std::vector<std::string> allRows(CPFMReportDetail& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.rows(); ++i) out.emplace_back(d.row(i).data());
    return out;
}

TEST(CPFMReportDetail, SeparatorsAndHeadings) {
    auto a = answer({"x|y||z"});
    RWEStringCollection h1 = collection({"Date", "Direct", "c", "d"});
    RWEStringCollection h2 = collection({"Time", "Number", "", ""});
    RWEStringCollection none;
    CPFMReportDetail tab(*a, h1, h2, 0, "", none);
    EXPECT_FALSE(tab.directoryNumber(0));
    EXPECT_TRUE(tab.directoryNumber(1));
    EXPECT_EQ(tab.columnHeadings(0), "Date Time\tDirect Number\tc \td ");
    EXPECT_EQ(tab.columnHeadings(1), "Date\tDirect\tc\td");
    EXPECT_EQ(tab.columnHeadings(2), "Time\tNumber\t\t");
    EXPECT_EQ(tab.columnCount(), 4);
    EXPECT_EQ(tab.nameAndLabel(), "");
    EXPECT_EQ(tab.totalRow(), "");
    EXPECT_EQ(tab.hasTotalRow(), 1);
    std::ostringstream out;
    EXPECT_EQ(tab.writeVellEntityList(out), 1);
    EXPECT_EQ(out.str(), "");

    RWEStringCollection p1 = collection({"a", "b", "c", "d"});
    RWEStringCollection p2 = collection({"", "", "", ""});
    CPFMReportDetail plain(*a, p1, p2, 0, "\t", none);
    EXPECT_EQ(allRows(plain), (std::vector<std::string>{"x\ty\t\tz"}));
    EXPECT_EQ(tvtest::messageOf([&] { plain.row(1); }), "CPFMReportDetail: no row 1");
}

TEST(CPFMReportDetail, SpreadsheetAndTelephoneForms) {
    auto a = answer({"0123|00|0.5|0|10|5551234567", "1|2|3|4|5|", "1|2|3|4|5|12345"});
    RWEStringCollection h1 = collection({"a", "b", "c", "d", "e", "Direct"});
    RWEStringCollection h2 = collection({"", "", "", "", "", "Number"});
    RWEStringCollection none;
    CPFMReportDetail d(*a, h1, h2, 1, ",", none);
    EXPECT_EQ(d.row(0), "=\"0123\",=\"00\",0.5,0,10,(555) 123-4567");
    EXPECT_EQ(d.row(1), "1,2,3,4,5,(\?\?\?) \?\?\?-\?\?\?\?");
    EXPECT_EQ(tvtest::messageOf([&] { d.row(2); }), "Unrecognized raw phone number (bad format): 12345");
}

TEST(CPFMReportDetail, AValueHoldingTheSeparatorIsOneQuotedValue) {
    // "|" inside a value travels as DEL; a value holding the delimiter is quoted.
    auto a = answer({"a\x7f" "b|c,d|e\"f"});
    RWEStringCollection h1 = collection({"x", "y", "z"});
    RWEStringCollection h2 = collection({"", "", ""});
    RWEStringCollection none;
    CPFMReportDetail comma(*a, h1, h2, 0, ",", none);
    EXPECT_EQ(comma.row(0), "a|b,\"c,d\",\"e\"\"f\"");
    CPFMReportDetail bar(*a, h1, h2, 0, "|", none);
    EXPECT_EQ(bar.row(0), "\"a|b\"|c,d|\"e\"\"f\"");
}

TEST(CPFMReportDetail, HostileValuesReadBackWholeWithACsvReader) {
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> expected;
    for (const std::string& v : udrtest::hostileValues()) {
        // Built by appends (GCC's -O3 -Wrestrict misreads a concatenation of temporaries).
        std::string tail = "k";
        tail += std::to_string(texts.size());
        std::string cell = v;
        std::replace(cell.begin(), cell.end(), '|', '\x7f');
        cell += '|';
        cell += tail;
        texts.push_back(cell);
        expected.push_back({v, tail});
    }
    auto a = answer(texts);
    RWEStringCollection h1 = collection({"x", "y"});
    RWEStringCollection h2 = collection({"", ""});
    RWEStringCollection none;
    for (const char* delimiter : {",", ";", "|", "\t"})
        for (int spreadsheet : {0, 1}) {
            CPFMReportDetail d(*a, h1, h2, spreadsheet, delimiter, none);
            std::string written;
            for (const std::string& r : allRows(d)) {
                written += r;
                written += "\r\n";
            }
            EXPECT_EQ(udrtest::csvRows(written, delimiter), expected)
                << "delimiter " << delimiter << " spreadsheet " << spreadsheet << ":\n" << written;
        }
}

TEST(CPFMReportDetail, TheCriteriaBlockOnTopAndTheFirstRowSplit) {
    RWEStringCollection h1 = collection({"a"});
    RWEStringCollection h2 = collection({""});
    struct Case {
        std::vector<std::string> answer;
        std::vector<std::string> criteria;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {{"R1", "R2"}, {"a = 1 and b = 2", "c = 3"}, {"a = 1", "AND", "b = 2", "", "OR", "", "c = 3", "", "R1", "R2"}},
        {{"R1"}, {"NONE"}, {"NONE", "", "R1"}},
        {{"R1"}, {"a = 1 and "}, {"a = 1", "AND", "", "R1"}},
        {{"xNL|yNL|z"}, {"c"}, {"c", "", "x", "y", "z"}},
        {{"xNL|"}, {"c"}, {"c", "", "x"}},
        {{"x|NL|y", "R2"}, {"c"}, {"c", "", "x|", "y", "R2"}},
    };
    for (const Case& c : cases) {
        auto a = answer(c.answer);
        RWEStringCollection criteria = collection(c.criteria);
        CPFMReportDetail d(*a, h1, h2, 0, "|", criteria);
        EXPECT_EQ(allRows(d), c.rows) << c.answer.front() << " / " << c.criteria.front();
    }
}

TEST(CPFMReportDetail, AnAnswerWithoutSeparatorIsRefused) {
    RWEStringCollection h = collection({"a"});
    RWEStringCollection none;
    for (const char* separator : {static_cast<const char*>(nullptr), ""}) {
        auto a = answer({"x"}, separator);
        EXPECT_EQ(tvtest::messageOf([&] { CPFMReportDetail d(*a, h, h, 0, ",", none); }),
                  "CPFMReportDetail: answer without Separator attribute");
    }
}

}  // namespace
