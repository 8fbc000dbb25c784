#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/dtscopereader.h"
#include "reportdefs/relativedatetimescope.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

std::string object(const char* cls, const char* data) {
    return std::string("<OBJECT Class=\"") + cls + "\"><![CDATA[" + data + "]]></OBJECT>";
}

std::unique_ptr<DateTimeScope> read(const std::string& objects, int allHours = 0, const char* id = "R1") {
    DTScopeReader reader(id, 0, at(2004, 3, 3, 10, 30), allHours, 0);
    XMLResponse parser(&reader);
    parser.parse(RWEString("<RESPONSE><DATASET Separator=\"|\"><DATA>" + objects + "</DATA></DATASET></RESPONSE>"),
                 FlatXMLResponse::START);
    return std::unique_ptr<DateTimeScope>(reader.detach());
}

}  // namespace

TEST(DTScopeReader, RelativeScopeRow) {
    auto scope = read(object("DateTimeScope", "17|P|1|I|I|I|I|I|I|I|I|I|24|D|7|0"));
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(RWEString(*scope), "R1");
    EXPECT_EQ(text(scope->firstTime()), "2004-02-25 00:00");
    EXPECT_EQ(text(scope->lastTime()), "2004-03-03 00:00");
}

TEST(DTScopeReader, AbsoluteScopeWithRangesHolidaysAndBusyHours) {
    const std::string objects = object("HoursInDay", "||2004-02-01|0|82800") +  // before any scope: ignored
                                object("DateTimeScope", "9|A|0|X|I|I|I|I|I|I|I|I|24") +
                                object("HoursInDay", "||2004-03-01|0|82800") +
                                object("HoursInDay", "||2004-03-02|28800|61200") +
                                object("Holidays", "2004-03-02") + object("Holidays", "bad") +
                                object("BH_HourRange", "||28800|32400") + object("Other", "x|y");
    auto scope = read(objects);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->scopeType(), DateTimeScope::Absolute);
    EXPECT_EQ(text(scope->firstTime()), "2004-03-01 00:00");
    EXPECT_EQ(text(scope->lastTime()), "2004-03-03 00:00");
    auto* absolute = dynamic_cast<AbsoluteDateTimeScope*>(scope.get());
    ASSERT_NE(absolute, nullptr);
    EXPECT_EQ(absolute->days().size(), 2u);
    EXPECT_EQ(scope->holidays().size(), 1u);
    ASSERT_NE(scope->storedBusyHours(), nullptr);
    EXPECT_EQ(scope->storedBusyHours()->startOfRange(0), 28800);

    auto all = read(object("DateTimeScope", "9|A|0|I|I|I|I|I|I|I|I|I|24") +
                        object("HoursInDay", "||2004-03-01|0|82800") + object("HoursInDay", "||2004-03-02|28800|61200"),
                    1);
    auto* days = dynamic_cast<AbsoluteDateTimeScope*>(all.get());
    ASSERT_NE(days, nullptr);
    for (const auto& d : days->days()) {
        EXPECT_EQ(d->startOfRange(0), 0);
        EXPECT_EQ(d->endOfRange(0), 23);
    }
    EXPECT_EQ(read(object("HoursInDay", "||2004-03-01|0|82800")), nullptr);
}

TEST(DTScopeReader, DetachHandsTheScopeOnce) {
    DTScopeReader reader("R1", 0, at(2004, 3, 3, 10, 30), 0, 0);
    CvStringTokenizer f = fields("17|C|1|I|I|I|I|I|I|I|I|I|24|D|7|0");
    reader.createSpec(f);
    std::unique_ptr<DateTimeScope> scope(reader.detach());
    EXPECT_NE(scope, nullptr);
    EXPECT_EQ(reader.detach(), nullptr);
}

TEST(DTScopeReader, BuildsFromAScopesOwnDocument) {
    AbsoluteDateTimeScope absolute("R1", 24);
    absolute.setWeekendRestriction(DateTimeScope::Exclude);
    absolute.addToHoursInDay(RWDate(1, 3, 2004), 0, 82800);
    absolute.addToHoursInDay(RWDate(2, 3, 2004), 28800, 61200);
    absolute.addHoliday(RWDate(2, 3, 2004));
    CvStringTokenizer f = fields("1|X|I|I|I|I|I|I|I|I|24|W|2|0");
    RelativeDateTimeScope relative("R1", DateTimeScope::Previous, at(2004, 3, 3, 10, 30), f, 0, 0);
    for (const DateTimeScope* source : {static_cast<const DateTimeScope*>(&absolute),
                                        static_cast<const DateTimeScope*>(&relative)}) {
        CvXMLElement root(nullptr, "RESPONSE");
        CvXMLElement* dataset = root.appendElement("DATASET");
        dataset->setAttribute("Separator", "|", 0);
        CvXMLElement* report = dataset->appendElement("DATA")->appendElement("OBJECT");
        report->setAttribute("Class", "ReportDef", 0);
        report->setAttribute("Id", "R1", 0);
        report->appendCharacterData("R1|a report row|1");
        source->xmlData(dataset->getNamedElement("DATA"));

        DTScopeReader reader("R1", 0, at(2004, 3, 3, 10, 30), 0, 0);
        std::unique_ptr<DateTimeScope> built(reader.build(&root));
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(built->xmlCData(), source->xmlCData());
        EXPECT_EQ(built->description(), source->description());
        EXPECT_EQ(text(built->lastTime()), text(source->lastTime()));

        // The same document through the data-server answer parser.
        CvXMLElement* schema = new CvXMLElement(dataset, "SCHEMA");
        dataset->insertAt(0, schema);
        source->xmlSchema(schema);
        DTScopeReader parsed("R1", 0, at(2004, 3, 3, 10, 30), 0, 0);
        XMLResponse parser(&parsed);
        parser.parse(CvXMLio::writeToString(&root), FlatXMLResponse::START);
        std::unique_ptr<DateTimeScope> answered(parsed.detach());
        ASSERT_NE(answered, nullptr);
        EXPECT_EQ(answered->xmlCData(), source->xmlCData());
    }
}
