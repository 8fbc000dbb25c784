// UDC records: reading a row, status letters, change detection and the text form.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dicttrans/udcentry.h"
#include "kitext/tokenizer.h"

namespace {

std::unique_ptr<UDCEntry> entryOf(const std::string& row, char separator = '|') {
    Tokenizer t(RWEString(row), 0);
    return std::make_unique<UDCEntry>(t, separator);
}

std::string s(const RWEString& text) {
    return std::string(text.data(), text.length());
}

const char* const kRow =
    "F1|E1|V|[Cell]![Drops]/[Cell]![Calls]|(drops / (1.0 * (calls)))||C1|DropRate|S|S|A|"
    "Drop|Rate|Y";

TEST(UDCEntry, ReadsTheFourteenFieldsInRowOrder) {
    auto e = entryOf(kRow);
    EXPECT_EQ(s(e->FieldId), "F1");
    EXPECT_EQ(s(e->EntityId), "E1");
    EXPECT_EQ(e->status(), UDCEntry::V);
    EXPECT_TRUE(e->isValid());
    EXPECT_EQ(s(e->UdcSource), "[Cell]![Drops]/[Cell]![Calls]");
    EXPECT_EQ(s(e->CalcSource), "(drops / (1.0 * (calls)))");
    EXPECT_EQ(s(e->ErrorMessage), "");
    EXPECT_EQ(s(e->ContextId), "C1");
    EXPECT_EQ(s(e->CalcName), "DropRate");
    EXPECT_EQ(s(e->ElementAggrType), "S");
    EXPECT_EQ(s(e->TimeAggrType), "S");
    EXPECT_EQ(s(e->EmitsAggrType), "A");
    EXPECT_EQ(s(e->Heading1), "Drop");
    EXPECT_EQ(s(e->Heading2), "Rate");
    EXPECT_EQ(s(e->IsComplex), "Y");
    EXPECT_EQ(e->processed(), 0);
    EXPECT_EQ(e->calcDef(), nullptr);

    // Missing fields read empty; a DEL stands for the row's own separator.
    auto few = entryOf("F2||S");
    EXPECT_EQ(s(few->FieldId), "F2");
    EXPECT_EQ(s(few->EntityId), "");
    EXPECT_EQ(few->status(), UDCEntry::S);
    EXPECT_EQ(s(few->UdcSource) + s(few->CalcName) + s(few->IsComplex), "");
    auto del = entryOf("F3;E3;I;a\x7f" "b;;;;Name\x7fwith;", ';');
    EXPECT_EQ(s(del->UdcSource), "a;b");
    EXPECT_EQ(s(del->CalcName), "Name;with");
    EXPECT_EQ(del->separator(), ';');
}

TEST(UDCEntry, StatusLetters) {
    struct Case {
        const char* letter;
        int status;
        std::string written;
    };
    const Case cases[] = {{"V", 1, "V"},     {"U", 2, "U"},  {"S", 3, "S"},
                          {"I", 4, "I"},     {"N", 0, std::string(1, '\0')},
                          {"", 4, "I"},      {"v", 4, "I"},  {"Valid", 1, "V"},
                          {"X", 4, "I"}};
    for (const Case& c : cases) {
        auto e = entryOf(std::string("F|E|") + c.letter);
        EXPECT_EQ(e->status(), c.status) << c.letter;
        EXPECT_EQ(s(e->statusString()), c.written) << c.letter;
    }
    EXPECT_EQ(UDCEntry::charFromStatus(static_cast<UDCEntry::Status>(7)), '\0');
}

TEST(UDCEntry, ChangedOnlyWhenResultsDiffer) {
    auto e = entryOf(kRow);
    EXPECT_EQ(e->hasChanged(), 0);
    e->cvExpression("(drops / (1.0 * (calls)))");
    e->Heading1 = "Other";
    e->triedProcessing();
    EXPECT_EQ(e->hasChanged(), 0);
    e->status(UDCEntry::S);
    EXPECT_EQ(e->hasChanged(), 1);

    for (auto change : {+[](UDCEntry& x) { x.cvExpression("drops"); },
                        +[](UDCEntry& x) { x.errorMessage("bad"); },
                        +[](UDCEntry& x) { x.emitsAggrType("S"); },
                        +[](UDCEntry& x) { x.isComplex("N"); }}) {
        auto other = entryOf(kRow);
        change(*other);
        EXPECT_EQ(other->hasChanged(), 1);
    }

    // A row read as complexity "U" keeps it whatever validation finds.
    auto u = entryOf("F|E|V|||||||||||U");
    u->isComplex("Y");
    EXPECT_EQ(u->hasChanged(), 0);
    EXPECT_EQ(s(u->IsComplex), "U");
    u->isComplex("Y");
    EXPECT_NE(s(u->asString()).find("\n\tIsComplex       = Y\n\tChanged         = False"),
              std::string::npos);
    EXPECT_EQ(s(u->IsComplex), "U");
}

TEST(UDCEntry, TextForm) {
    auto e = entryOf(kRow);
    e->triedProcessing();
    e->triedProcessing();
    const std::string text = s(e->asString());
    EXPECT_EQ(text.rfind("\n\tFieldId         = F1\n\tStatus          = V\n"
                         "\tProcessedCount  = 2\n\tUdcSource       = [Cell]![Drops]/[Cell]![Calls]\n",
                         0),
              0u)
        << text;
    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 16);
    EXPECT_NE(text.find("\n\tElementAggrType = S\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\tChanged         = False")) << text;
    e->errorMessage("broken");
    EXPECT_TRUE(s(e->asString()).ends_with("\n\tChanged         = True"));

    // Status N writes a NUL: the text ends after the Status label.
    auto n = entryOf("F9|E|N|x");
    EXPECT_EQ(s(n->asString()), "\n\tFieldId         = F9\n\tStatus          = ");
}

}  // namespace
