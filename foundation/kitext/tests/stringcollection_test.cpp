#include "kitext/stringcollection.h"

#include "kitext/getdate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "kitext/fieldwriter.h"

namespace {
std::vector<std::string> items(const RWEStringCollection& c) {
    std::vector<std::string> out;
    for (int i = 0; i < c.entries(); ++i) out.push_back(c(i).data());
    return out;
}
}  // namespace

TEST(RWEStringCollection, SplitKeepsEmptyFields) {
    const struct {
        const char* text;
        RWEStringCollection::StripType strip;
        char sep;
        std::vector<std::string> want;
    } cases[] = {
        {"a,,b", RWEStringCollection::noStrip, ',', {"a", "", "b"}},
        {"a,", RWEStringCollection::noStrip, ',', {"a", ""}},
        {",a", RWEStringCollection::noStrip, ',', {"", "a"}},
        {"", RWEStringCollection::noStrip, ',', {""}},
        {"a\tb ", RWEStringCollection::stripTrailing, '\t', {"a", "b"}},
        {" a | b ", RWEStringCollection::stripBoth, '|', {"a", "b"}},
        {" a | b ", RWEStringCollection::stripLeading, '|', {"a ", "b "}},
    };
    for (const auto& c : cases) {
        RWEStringCollection col;
        EXPECT_EQ(col.split(c.text, c.strip, c.sep), static_cast<int>(c.want.size())) << c.text;
        EXPECT_EQ(items(col), c.want) << c.text;
    }
    RWEStringCollection two;
    two.insert("x");
    two.insert("y");
    EXPECT_EQ(two.split("1;2;3", RWEStringCollection::noStrip, ';'), 5);
}

TEST(RWEStringCollection, TypedAccessChecksTheIndex) {
    RWEStringCollection c;
    c.split("12|2.5|abc", RWEStringCollection::noStrip, '|');
    EXPECT_EQ(c.getInt(0), 12);
    EXPECT_DOUBLE_EQ(c.getDouble(1), 2.5);
    EXPECT_EQ(c.getInt(2), 0);
    EXPECT_EQ(c.getString(2), "abc");
    EXPECT_EQ(c[2], "abc");
    // A short row raises instead of reading past the end.
    const RWEStringCollection& row = c;
    EXPECT_THROW(c.getInt(3), CvException);
    EXPECT_THROW(c.getDouble(-1), CvException);
    EXPECT_THROW(c.getString(7), CvException);
    EXPECT_THROW(row(3), CvException);
    EXPECT_THROW(row[3], CvException);
    EXPECT_THROW(c(-1), CvException);
    EXPECT_EQ(c.entries(), 3);
}

TEST(RWEStringCollection, NonConstAccessAppendsEmptyItems) {
    RWEStringCollection c;
    c.insert("a");
    c.insert("b");
    c(5) = "f";
    EXPECT_EQ(items(c), (std::vector<std::string>{"a", "b", "", "", "", "f"}));
}

TEST(RWEStringCollection, InsertAndSplitKeepsCdataEndsWhole) {
    const struct {
        const char* text;
        int n;
        std::vector<std::string> want;
    } cases[] = {
        {"abc]]>de", 4, {"abc", "]]>d", "e"}},
        {"ab]]>x", 4, {"ab]]", ">x"}},  // a cut before the
                                        // ">" stays
        {"abcdefg", 3, {"abc", "def", "g"}},
        {"]]>", 1, {"]", "]", ">"}},
        {"", 3, {}},
        {"whole text", 0, {"whole text"}},
        {"whole text", -2, {"whole text"}},
    };
    for (const auto& c : cases) {
        RWEStringCollection col;
        col.insertAndSplit(c.text, c.n);
        EXPECT_EQ(items(col), c.want) << c.text << " " << c.n;
    }
}

TEST(RWEStringCollection, CopyPopStripAndConcat) {
    RWEStringCollection c;
    c.split(" a ,,b", RWEStringCollection::noStrip, ',');
    RWEStringCollection copy(c);
    c.stripContents(RWEStringCollection::stripBoth);
    EXPECT_EQ(c.concat(','), "a,,b");
    EXPECT_EQ(copy.concat(','), " a ,,b");  // deep copy
    auto& same = copy;
    copy = same;
    EXPECT_EQ(copy.entries(), 3);
    copy = c;
    EXPECT_EQ(copy.concat('|'), "a||b");
    copy.pop();
    EXPECT_EQ(copy.concat('|'), "a|");
    RWEStringCollection one;
    one.insert("only");
    EXPECT_EQ(one.concat(','), "only");
    one.pop();
    one.pop();
    EXPECT_EQ(one.entries(), 0);
    EXPECT_EQ(one.concat(','), "");
    c.clearAndDestroy();
    EXPECT_EQ(c.entries(), 0);
}

TEST(RWEStringMap, FirstValueWinsAndTypedLookups) {
    RWEStringMap m(0);
    m.addValue("port", "7001");
    m.addValue("port", "9");
    m.addValue("rate", "0.25");
    EXPECT_EQ(m.numValues(), 2);
    int port = -1;
    EXPECT_EQ(m.intValue("port", port), 1);
    EXPECT_EQ(port, 7001);
    double rate = 0;
    EXPECT_EQ(m.doubleValue("rate", rate), 1);
    EXPECT_DOUBLE_EQ(rate, 0.25);
    RWEString out = "untouched";
    EXPECT_EQ(m.stringValue("Port", out), 0);  // case counts
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(m.value("absent"), "");

    m.addValue("start", "2005-03-04 10:30:15");
    RWTime start;
    EXPECT_EQ(m.timeValue("start", start, "%Y-%m-%d %H:%M:%S"), 1);
    EXPECT_EQ(start, GetDate("2005-03-04 10:30:15", "%Y-%m-%d %H:%M:%S").time());
    EXPECT_TRUE(start.isValid());
    RWTime untouched(12345);
    EXPECT_EQ(m.timeValue("absent", untouched, "%Y"), 0);
    EXPECT_EQ(untouched.seconds(), 12345u);

    RWEStringCollection c;
    c.insert("2005-03-04 10:30:15");
    c.insert("not a date");
    EXPECT_EQ(c.getTime(0, "%Y-%m-%d %H:%M:%S"), start);
    EXPECT_FALSE(c.getTime(1, "%Y-%m-%d %H:%M:%S").isValid());
    m.clear();
    EXPECT_EQ(m.numValues(), 0);
}

TEST(RWEStringMap, LookupsGoThroughStringValue) {
    class Defaults : public RWEStringMap {
      public:
        Defaults() : RWEStringMap(8) {}
        int stringValue(const RWEString& name, RWEString& out) const override {
            if (RWEStringMap::stringValue(name, out)) return 1;
            out = "42";
            return 1;
        }
    } m;
    int v = 0;
    EXPECT_EQ(m.intValue("anything", v), 1);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(m.value("x"), "42");
}

TEST(CvNamedValuePairs, OrderRepeatsAndLookups) {
    CvNamedValuePairs p;
    p.add("Alias", "a1");
    p.add(RWEString("Mode"), "fast");
    p.add("Alias", RWEString("a2"));
    p.add(nullptr, "unnamed");
    EXPECT_EQ(p.entries(), 4);
    EXPECT_EQ(p.value("Alias"), "a1");
    EXPECT_EQ(p.findName("Mode"), 1);
    EXPECT_EQ(p.findName(RWEString("mode")), -1);
    EXPECT_EQ(p.value(nullptr), "unnamed");  // the empty name
    EXPECT_EQ(p.value("none"), "");

    p.set("Alias", "changed");
    EXPECT_EQ(p.valueAt(0), "changed");
    EXPECT_EQ(p.valueAt(2), "a2");
    p.set("New", nullptr);
    EXPECT_EQ(p.nameAt(4), "New");
    EXPECT_EQ(p.valueAt(4), "");
    EXPECT_THROW(p.nameAt(5), CvException);

    CvNamedValuePairs copy(p);
    p.clear();
    EXPECT_EQ(copy.entries(), 5);
    EXPECT_EQ(copy.value("Mode"), "fast");
    p = copy;
    EXPECT_EQ(p.findName("New"), 4);
}

TEST(FieldWriter, WritesChosenFieldsTabSeparated) {
    FieldWriter w;
    w.addFieldIndex(2);
    w.addFieldIndex(0);
    w.addFieldIndex(4);
    RWEStringCollection record;
    record.split("a|b|c", RWEStringCollection::noStrip, '|');
    std::ostringstream out;
    w.write(out, record);
    EXPECT_EQ(out.str(), "c\ta\t");
    EXPECT_EQ(record.entries(), 5);  // the record grew to hold index 4

    FieldWriter none;
    std::ostringstream empty;
    none.write(empty, record);
    EXPECT_EQ(empty.str(), "");
}
