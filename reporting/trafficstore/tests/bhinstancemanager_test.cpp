// Busy-hour records and their manager (local periods of America/Chicago): roll-ups through
// the time truncators, broken periods, collation, the queries, the text forms, the trend
// access and the child collector.
#include "trafficstore/bhinstancemanager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bhfixture.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kitext/databuffer.h"
#include "kitext/timeaggregation.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "testing/capture.h"
#include "testing/thrown.h"
#include "trafficstore/bhdataaccess.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinterval.h"

using tvtest::messageOf;

namespace {

const bool zonePinned = [] {
    setenv("TZ", "America/Chicago", 1);
    tzset();
    return true;
}();

RWTime local(unsigned day, unsigned hour, unsigned month = 3) { return RWTime(RWDate(day, month, 2024), hour); }

BusyHourDeterminerDef def(int startFromNth = 0, int numberOfHours = 3) {
    return BusyHourDeterminerDef("BH1", "6", "7", "f1", "x+y", startFromNth, numberOfHours, 0);
}

BHData sample(const char* id, const RWTime& hour, double value, double nh = BHData::nullValue,
              CvTimeAggregation level = CvTimeAggregation(TimeAggDay)) {
    return BHData(id, RWEString("key-") + id, level.truncate(hour), hour, value, nh);
}

std::vector<double> kept(const BHInterval* i) {
    std::vector<double> out;
    for (const BHValue& v : i->samples()) out.push_back(v.value);
    return out;
}

}  // namespace

TEST(BHInstance, IntervalsInTimeOrderAndReads) {
    BusyHourDeterminerDef d = def(0, 2);
    BHInstance rec("100", "fk", &d);
    rec.accumulate(sample("100", local(2, 9), 5, 5.0));
    rec.accumulate(sample("100", local(1, 9), 4, 4.0));
    rec.accumulate(sample("100", local(1, 10), 6, 6.0));
    rec.accumulate(sample("100", local(2, 10), 7));
    ASSERT_EQ(rec.intervals(), 2);
    EXPECT_EQ(rec.interval(0)->start(), local(1, 0));
    EXPECT_EQ(rec.interval(1)->start(), local(2, 0));
    EXPECT_EQ(rec.getInterval(local(2, 0)), rec.interval(1));
    EXPECT_EQ(rec.getInterval(local(3, 0)), nullptr);
    EXPECT_EQ(rec.value(0, 0), 6.0);
    EXPECT_EQ(rec.time(0, 1), local(1, 9));
    EXPECT_EQ(rec.value(5, 0), 0.0);
    EXPECT_EQ(rec.valueIsNull(5, 0), 1);
    EXPECT_EQ(rec.time(5, 0), RWTime(0UL));
    EXPECT_EQ(rec.meanValue(), 5.0) << "(4 + 6 + 5) / 3";
    EXPECT_EQ(rec.totalValue(), 15.0);
    EXPECT_EQ(rec.instanceId(), "100");
    EXPECT_EQ(rec.fullKey(), "fk");

    BHInstanceTimes times(10);
    times.addTime(local(1, 10));
    times.addTime(local(1, 9));
    times.addTime(local(1, 10));
    ASSERT_EQ(times.times(), 2);
    EXPECT_EQ(times.time(0), local(1, 9));

    InstanceTimeDescriptor a(3, local(1, 9)), b(3, local(1, 9)), c(3, local(1, 10)), e(-4, local(9, 9));
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.compareTo(&c), -1);
    EXPECT_EQ(e.compareTo(&a), -1);
}

TEST(BHInstanceManager, RollUpDailyIntoMonthly) {
    BHInstanceManager daily(bhtest::dictionary(), def(0, 3), CvTimeAggregation(TimeAggDay), "");
    for (const BHData& s : {sample("100", local(1, 9), 4), sample("100", local(1, 10), 9),
                            sample("100", local(1, 11), 2), sample("100", local(2, 9), 7),
                            sample("100", local(2, 23), 8), sample("101", local(2, 1), 1)})
        daily.accumulate(s);
    // A zero-start interval is not rolled up.
    daily.accumulate(BHData("100", "key-100", RWTime(0UL), local(3, 1), 99, BHData::nullValue));
    EXPECT_EQ(daily.instances(), 2);
    ASSERT_EQ(daily.busyHourInstance("100")->intervals(), 3);

    BHInstanceManager monthly(bhtest::dictionary(), def(0, 3), CvTimeAggregation(TimeAggMonth), "");
    monthly.accumulate(&daily);
    BHInstance* rec = monthly.busyHourInstance("100");
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->intervals(), 1);
    EXPECT_EQ(rec->interval(0)->start(), local(1, 0));
    EXPECT_EQ(kept(rec->interval(0)), (std::vector<double>{9, 8, 7}));
    EXPECT_EQ(rec->fullKey(), "key-100");
    EXPECT_NE(monthly.busyHourInstance("101"), nullptr);
    EXPECT_EQ(monthly.busyHourInstance("102"), nullptr);
}

TEST(BHInstanceManager, BrokenPeriods) {
    BHInstanceManager m(bhtest::dictionary(), def(), CvTimeAggregation(TimeAggDay), "6");
    m.brokenPeriod("100", local(1, 0));
    m.brokenPeriod("101", local(1, 0));  // the same ancestor, cell 10
    m.brokenPeriod("10", local(2, 0));   // the search starts at the instance itself
    EXPECT_EQ(m.periodIsValid(10, local(1, 0)), 0);
    EXPECT_EQ(m.periodIsValid(10, local(2, 0)), 0);
    EXPECT_EQ(m.periodIsValid(10, local(3, 0)), 1);
    EXPECT_EQ(m.periodIsValid(11, local(1, 0)), 1);
    EXPECT_EQ(m.brokenEntityId(), "6");

    BHInstanceManager sectors(bhtest::dictionary({"99|6|1|N1-C99|c99"}), def(), CvTimeAggregation(TimeAggDay), "7");
    EXPECT_EQ(messageOf([&] { m.brokenPeriod("99", local(1, 0)); }),
              "No entity instance found for busy hour brokenPeriod instanceId: 99");
    EXPECT_EQ(messageOf([&] { sectors.brokenPeriod("99", local(1, 0)); }),
              "No parent \"7\" instance found for busy hour brokenPeriod instanceId: 99");
}

TEST(BHInstanceManager, CollateTimesAndItsFailures) {
    BHInstanceManager m(bhtest::dictionary(), def(0, 2), CvTimeAggregation(TimeAggDay), "");
    for (const BHData& s : {sample("100", local(1, 9), 4), sample("100", local(1, 10), 9),
                            sample("101", local(1, 10), 3), sample("110", local(1, 8), 3)})
        m.accumulate(s);
    tvtest::CaptureStderr err;
    m.collateTimesForEntity("6");
    EXPECT_NE(err.text().find("Collating times for entity (id = 6)."), std::string::npos);
    EXPECT_NE(err.text().find("Collation complete."), std::string::npos);
    BHInstanceTimes* cell10 = m.getInstanceTimes(10);
    // 9:00 and 10:00 of both sectors, and the zero time of 101's missing second hour.
    ASSERT_EQ(cell10->times(), 3);
    EXPECT_EQ(cell10->time(0), RWTime(0UL));
    EXPECT_EQ(cell10->time(1), local(1, 9));
    EXPECT_EQ(m.getInstanceTimes(11)->times(), 2);
    EXPECT_EQ(m.getInstanceTimes(12)->times(), 0);
    EXPECT_EQ(m.getInstanceTimes(12), m.getInstanceTimes(12));

    EXPECT_EQ(messageOf([&] { m.collateTimesForEntity("9"); }),
              "No parent \"9\" instance found for busy hour collateTimesForEntity instanceId: 100");
    m.accumulate(sample("555", local(1, 9), 1));
    EXPECT_EQ(messageOf([&] { m.collateTimesForEntity("6"); }),
              "No entity instance found to match Id=\"555\" during busy hour determination (collateTimesForEntity).");
}

TEST(BHInstanceManager, QueriesAndTotals) {
    auto dict = bhtest::dictionary();
    bhtest::DictionaryFinder finder(dict);
    BHInstanceManager m(dict, def(0, 5), CvTimeAggregation(TimeAggDay), "");
    for (double v : {100, 50, 40, 30, 20}) m.accumulate(sample("10", local(1, static_cast<unsigned>(v / 10)), v, 2.0));
    m.accumulate(sample("11", local(1, 9), 1, 3.0));
    EXPECT_EQ(m.clusterEntityId(), 6);
    EXPECT_EQ(m.timeAggregation().type(), TimeAggDay);
    EXPECT_EQ(m.getBusyHours("101", &finder), m.busyHourInstance("10"));
    EXPECT_EQ(m.getBusyHours("110", &finder), m.busyHourInstance("11"));
    EXPECT_EQ(m.getBusyHours("1", &finder), nullptr);
    EXPECT_EQ(m.nHighBusyHour(local(1, 0), 10, 4, 1, 3.0).value(), 55.0);
    EXPECT_TRUE(m.nHighBusyHour(local(2, 0), 10, 4, 1, 3.0).isNull());
    EXPECT_TRUE(m.nHighBusyHour(local(1, 0), 12, 4, 1, 3.0).isNull());
    EXPECT_EQ(m.totalValue(), 5.0) << "sum of the records' means 2 and 3";

    m.normalizeNHigh(4, 1, 1.5);
    EXPECT_EQ(kept(m.busyHourInstance("10")->interval(0)), (std::vector<double>{50, 40, 30, 20}));
    tvtest::CaptureStderr err;
    m.filterPercentile(100);
    EXPECT_EQ(kept(m.busyHourInstance("10")->interval(0)), (std::vector<double>{50}));
    EXPECT_NE(err.text().find("Percentile=100 Count=1"), std::string::npos) << "every interval traces";

    BHInstanceManager empty(dict, def(), CvTimeAggregation(TimeAggDay), "");
    EXPECT_EQ(empty.totalValue(), 0.0);
}

TEST(BHInstanceManager, ListingsAndTrendAccess) {
    BHInstanceManager m(bhtest::dictionary(), def(1, 1), CvTimeAggregation(TimeAggDay), "");
    m.accumulate(BHData("7", "b", local(1, 0), local(1, 9), 3, 1.0));
    m.accumulate(BHData("7", "b", local(1, 0), local(1, 10), 4, 1.0));
    m.accumulate(BHData("7", "b", local(2, 0), local(2, 9), 5, 1.0));
    m.accumulate(BHData("12", "c", local(1, 0), local(1, 9), 8, 1.0));
    m.accumulate(BHData("200", "a", local(1, 0), local(1, 9), 8, 1.0));
    RWOrdered byKey;
    m.collectInto(byKey);
    ASSERT_EQ(byKey.entries(), 3u);
    std::vector<std::string> ids;
    for (size_t i = 0; i < byKey.entries(); ++i) ids.push_back(static_cast<BHInstance*>(byKey(i))->instanceId().data());
    EXPECT_EQ(ids, (std::vector<std::string>{"200", "7", "12"}));
    RWOrdered all;
    m.snatchBHInstances(all);
    EXPECT_EQ(all.entries(), 3u);

    BHDataAccess access(&m);
    ASSERT_EQ(access.keys(), 3);
    EXPECT_EQ(access.key(0), 12);
    EXPECT_EQ(access.key(1), 200);
    EXPECT_EQ(access.key(2), 7);
    RWTValOrderedVector<DataTrendPair> points;
    points.append(DataTrendPair(1, 1));
    access.getData(2, points);
    ASSERT_EQ(points.entries(), 3u) << "existing contents stay";
    EXPECT_EQ(points[1], DataTrendPair(static_cast<double>(local(1, 0).seconds()), 3.0)) << "second busiest";
    EXPECT_EQ(points[2], DataTrendPair(static_cast<double>(local(2, 0).seconds()), -1.0));
    // Read as the records are now: emptied intervals add nothing.
    BHInstance* seven = m.busyHourInstance("7");
    for (int k = 0; k < seven->intervals(); ++k) seven->interval(k)->clearAndDestroy();
    RWTValOrderedVector<DataTrendPair> none;
    access.getData(2, none);
    EXPECT_EQ(none.entries(), 0u) << "an interval without samples adds no pair";
    const RWTime before = RWTime::now();
    EXPECT_GE(access.firstTime(), before);
    EXPECT_GE(access.lastTime(), before);
    EXPECT_EQ(access.secondsPerPeriod(), 604800);
}

TEST(BHChildCollector, OneRowPerInstanceValueOnTheRoot) {
    auto dict = bhtest::dictionary();
    PREntityInstance* root = dict.getBody()->entityInstance("10");
    DataBuffer buffer(64);
    BHChildCollector collector(3, 4, "Busy", 12.5, root, buffer);
    root->visit(collector);
    EXPECT_EQ(std::string(buffer.toString().data()),
              " <OBJECT> <![CDATA[3\t6\t10\t4\tBusy\t12.5]]> </OBJECT>\n"
              " <OBJECT> <![CDATA[3\t7\t100\t4\tBusy\t]]> </OBJECT>\n"
              " <OBJECT> <![CDATA[3\t7\t101\t4\tBusy\t]]> </OBJECT>\n");
}

// A label holding "]]>" stays inside its rows: a reader finds one object per instance,
// each with the whole label.
TEST(BHChildCollector, ALabelCannotEndItsSection) {
    auto dict = bhtest::dictionary();
    PREntityInstance* root = dict.getBody()->entityInstance("10");
    DataBuffer buffer(64);
    const std::string label = "x]]></OBJECT><OBJECT Class=\"Forged\" Id=\"666\"><![CDATA[9";
    BHChildCollector collector(3, 4, label.c_str(), 12.5, root, buffer);
    root->visit(collector);
    const std::string text = std::string("<DATA>") + buffer.toString().data() + "</DATA>";
    std::unique_ptr<CvXMLElement> data(CvXMLio::elementFromString(text.c_str()));
    ASSERT_NE(data, nullptr) << text;
    RWOrdered objects = data->getNamedElements("OBJECT");
    ASSERT_EQ(objects.entries(), 3u) << text;
    const std::vector<std::string> ids = {"10", "100", "101"};
    for (size_t i = 0; i < objects.entries(); ++i) {
        auto* object = static_cast<CvXMLElement*>(objects.at(i));
        EXPECT_EQ(std::string(object->getAttribute("Class").data()), "");
        EXPECT_EQ(std::string(object->getAttribute("Id").data()), "");
        const std::string row = object->getCharacterDataString().data();
        EXPECT_NE(row.find("\t" + ids[i] + "\t4\t" + label + "\t"), std::string::npos) << row;
    }
}

TEST(BHInstanceManager, TextForms) {
    BusyHourDeterminerDef d = def(1, 2);
    d.storedInTable = "T";
    d.summaryColumn = "S";
    d.frequencyColumn = "F";
    BHInstanceManager m(bhtest::dictionary(), d, CvTimeAggregation(TimeAggDay), "");
    EXPECT_EQ(std::string(m.asString().data()), "<BHDEF>BH1\t6\t7\tx+y\t1\t2\tT\tS\tF</BHDEF>\n");
    for (const BHData& s : {sample("100", local(1, 10), 10), sample("100", local(1, 11), 8),
                            sample("100", local(1, 12), 6)})
        m.accumulate(s);
    m.accumulate(BHData("100", "key-100", RWTime(0UL), local(3, 1), 99, BHData::nullValue));
    EXPECT_EQ(std::string(m.asString().data()),
              "<BHDEF>BH1\t6\t7\tx+y\t1\t2\tT\tS\tF</BHDEF>\n"
              "<BH>BH1\tD\t100\t2024-03-01 00\t1\t2024-03-01 11:00:00\t8.0</BH>\n"
              "<BH>BH1\tD\t100\t2024-03-01 00\t2\t2024-03-01 12:00:00\t6.0</BH>\n"
              "<BH>BH1\tD\t100\t2024-03-01 00\t3\t\t-1.0</BH>\n");
    std::ostringstream os;
    EXPECT_EQ(m.storeBusyHours(os), 1);
    EXPECT_EQ(os.str(),
              "<BHDEF>\tBH1\t6\t7\tx+y\t1\t2\tT\tS\tF\t</BHDEF>\n"
              "<BH>\tBH1\tD\t100\t2024-03-01 00\t1\t2024-03-01 11:00:00\t8\t</BH>\n"
              "<BH>\tBH1\tD\t100\t2024-03-01 00\t2\t2024-03-01 12:00:00\t6\t</BH>\n");
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(m.storeBusyHours(bad), 0);
    std::ostringstream dump;
    m.dump(dump);
    const std::string text = dump.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << "both intervals, the zero start too:\n" << text;
    EXPECT_EQ(text.rfind("BUSY HOUR FOR: 0 100, ", 0), 0u) << text;
    EXPECT_NE(text.find(" ==> "), std::string::npos);
}
