// The busy-hour row walk: records of the busiest hour per instance and day, broken periods,
// the counts, the failures of the key expressions and rows, and the busy-hour stride.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "predict/bhdata.h"
#include "reportcore/basicevaluationcontext.h"
#include "reportcore/busyhourdeterminer.h"
#include "reportdefs/timetruncator.h"
#include "reportfn/reportfunctionaccess.h"
#include "reportgateway.h"
#include "testing/thrown.h"
#include "testsupport/bhgatewayfixture.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bhinterval.h"
#include "tracelog/trace.h"

namespace {

BusyHourDeterminerDef def(int hours = 1) { return BusyHourDeterminerDef("BH1", "6", "6", "f1", "value", 0, hours, 0); }

std::string stamp(int day, int hour) {
    char text[32];
    std::snprintf(text, sizeof text, "2024-03-%02d %02d:00:00", day, hour);
    return text;
}

RWTime local(int day, int hour) { return RWTime(RWDate(static_cast<unsigned>(day), 3, 2024), static_cast<unsigned>(hour)); }

using tvtest::messageOf;

// Values of instance 7 and 8 over 48 hours of 1 and 2 March, without ties.
double valueOf(int instance, int h) { return std::fmod(instance * 37.0 + h * 13.0, 50.0) + h / 100.0; }

std::vector<bhgw::Row> twoDays() {
    std::vector<bhgw::Row> rows;
    for (int instance : {7, 8})
        for (int h = 0; h < 48; ++h)
            rows.push_back({std::to_string(instance), stamp(1 + h / 24, h % 24), "1", std::to_string(valueOf(instance, h))});
    return rows;
}

struct Walk {
    explicit Walk(const char* broken = "", int hours = 1)
        : manager(bhgw::dictionary(), def(hours), CvTimeAggregation(TimeAggDay), broken),
          builder(&manager),
          determiner(def(hours), &truncator, &builder) {}
    TruncateToPeriod truncator{CvTimeAggregation(TimeAggDay)};
    BHInstanceManager manager;
    BHInstanceBuilder builder;
    BusyHourDeterminer determiner;
};

TEST(BusyHourDriver, BusiestHourPerInstanceAndDay) {
    bhgw::Gateway net(twoDays());
    Walk w;
    BHEvaluationDriver driver(&net.gateway, "valid", nullptr);
    driver.addDeterminer(&w.determiner);
    EXPECT_EQ(driver.goFigure(&net.p("cellhour"), "value"), 1);
    EXPECT_EQ(driver.validCount(), 96);
    EXPECT_EQ(driver.invalidCount(), 0);
    for (int instance : {7, 8}) {
        BHInstance* record = w.manager.busyHourInstance(std::to_string(instance).c_str());
        ASSERT_NE(record, nullptr);
        for (int day = 1; day <= 2; ++day) {
            int best = -1;
            for (int h = (day - 1) * 24; h < day * 24; ++h)
                if (best < 0 || valueOf(instance, h) > valueOf(instance, best)) best = h;
            BHInterval* interval = record->getInterval(local(day, 0));
            ASSERT_NE(interval, nullptr) << instance << " " << day;
            EXPECT_EQ(interval->getNthBusiestHour(0), local(day, best % 24));
            EXPECT_NEAR(interval->getNthBusiestValue(0), valueOf(instance, best), 1e-9);
        }
    }
}

TEST(BusyHourDriver, ValidityZeroIsABrokenPeriodAndNullEverywhereCountsInvalid) {
    // Instance 7 valid 0 on 1 March 10:00 (a high value that must not rank); 8 null validity.
    bhgw::Gateway net({{"7", stamp(1, 9), "1", "5"}, {"7", stamp(1, 10), "0", "99"}, {"8", stamp(1, 9), "", "7"}});
    Walk w("6");
    BHEvaluationDriver driver(&net.gateway, "valid", nullptr);
    driver.addDeterminer(&w.determiner);
    EXPECT_EQ(driver.goFigure(&net.p("cellhour"), "value"), 1);
    EXPECT_EQ(driver.validCount(), 2);  // validity 0 is present
    EXPECT_EQ(driver.invalidCount(), 1);
    EXPECT_EQ(w.manager.periodIsValid(7, local(1, 0)), 0);
    EXPECT_EQ(w.manager.periodIsValid(8, local(1, 0)), 0);
    BHInterval* interval = w.manager.busyHourInstance("7")->getInterval(local(1, 0));
    ASSERT_NE(interval, nullptr);
    EXPECT_EQ(interval->getNthBusiestHour(0), local(1, 9));
    EXPECT_EQ(w.manager.busyHourInstance("8"), nullptr);

    std::vector<bhgw::Row> rows;
    for (int h = 0; h < 5; ++h) rows.push_back({"7", stamp(1, h), "", "3"});
    bhgw::Gateway none(rows);
    Walk n;
    BHEvaluationDriver nullDriver(&none.gateway, "valid", nullptr);
    nullDriver.addDeterminer(&n.determiner);
    EXPECT_EQ(nullDriver.goFigure(&none.p("cellhour"), "value"), 0);
    EXPECT_EQ(nullDriver.validCount(), 0);
    EXPECT_EQ(nullDriver.invalidCount(), 5);
    // Counts add up over walks of one driver.
    EXPECT_EQ(nullDriver.goFigure(&none.p("cellhour"), "value"), 0);
    EXPECT_EQ(nullDriver.invalidCount(), 10);
}

TEST(BusyHourDriver, AKnownValidityIsReadOnlyForItsPackageTextAndRowCountWithoutAContext) {
    // Evaluated: 7@9 valid, 7@10 valid 0 (broken), 8@9 null. The known record says 7@10
    // valid and 8@9 invalid instead, so that a walk reading it is told from one evaluating.
    bhgw::Gateway net({{"7", stamp(1, 9), "1", "5"}, {"7", stamp(1, 10), "0", "99"}, {"8", stamp(1, 9), "", "7"}});
    bhgw::Gateway other({{"7", stamp(1, 9), "1", "5"}, {"7", stamp(1, 10), "0", "99"}, {"8", stamp(1, 9), "", "7"}});
    const auto known = [&](const FilterableCollection* package, const char* text, size_t rows) {
        BHValidity v;
        v.package = package;
        v.text = text;
        v.rows = {1, 1, 0};
        v.rows.resize(rows, 1);
        return v;
    };
    struct Case {
        BHValidity validity;
        bool read;
    };
    const std::vector<Case> cases = {{known(&net.p("cellhour"), "valid", 3), true},
                                     {known(&net.p("cellhour"), "valid + 0", 3), false},
                                     {known(&other.p("cellhour"), "valid", 3), false},
                                     {known(&net.p("cellhour"), "valid", 2), false}};
    for (const Case& c : cases) {
        Walk w("6");
        BHEvaluationDriver driver(&net.gateway, "valid", nullptr);
        driver.addDeterminer(&w.determiner);
        driver.useValidity(&c.validity);
        EXPECT_EQ(driver.goFigure(&net.p("cellhour"), "value"), 1);
        EXPECT_EQ(driver.validCount(), c.read ? 3 : 2) << c.validity.text << " " << c.validity.rows.size();
        EXPECT_EQ(driver.invalidCount(), c.read ? 0 : 1);
        BHInterval* interval = w.manager.busyHourInstance("7")->getInterval(local(1, 0));
        ASSERT_NE(interval, nullptr);
        EXPECT_EQ(interval->getNthBusiestHour(0), local(1, c.read ? 10 : 9));
        EXPECT_EQ(w.manager.periodIsValid(7, local(1, 0)), c.read ? 1 : 0);
    }
    // A driver with a context evaluates: the record holds values found without one.
    bhgw::Gateway withCells({{"7", stamp(1, 9), "1", "5"}, {"7", stamp(1, 10), "0", "99"}, {"8", stamp(1, 9), "", "7"}},
                            {{"7", "2", "1"}, {"8", "2", "1"}});
    reportgw::RecordingAccess access;
    BasicEvaluationContext context(access, &withCells.gateway, "cellhour");
    const BHValidity record = known(&withCells.p("cellhour"), "valid", 3);
    Walk w("6");
    BHEvaluationDriver withContext(&withCells.gateway, "valid", &context);
    withContext.addDeterminer(&w.determiner);
    withContext.useValidity(&record);
    EXPECT_EQ(withContext.goFigure(&withCells.p("cellhour"), "value"), 1);
    EXPECT_EQ(withContext.validCount(), 2);
    EXPECT_EQ(withContext.invalidCount(), 1);
}

// Records what it is given.
struct Recorder : BHBuilder {
    std::vector<std::string> seen;
    std::string name;
    std::vector<std::string>* order = nullptr;
    void accumulate(const BHData& d) override {
        seen.push_back(std::string(d.instanceId.data()) + "@" + std::to_string(d.hour.seconds()) + "=" +
                       std::to_string(d.value) + "/" + std::to_string(d.nhValue) + "/" + d.keyText.data());
        if (order) order->push_back(name);
    }
    RWEString brokenEntityId() override { return RWEString(); }
    void brokenPeriod(const RWEString&, const RWTime&) override { seen.push_back("broken"); }
    void dump(std::ostream&) override {}
};

TEST(BusyHourDriver, DeterminersInOrderNullValuesAndBadTimes) {
    bhgw::Gateway net({{"7", stamp(1, 9), "1", "5"}, {"7", stamp(1, 10), "1", ""}, {"8", "not a time", "1", "2"}});
    std::vector<std::string> order;
    Recorder first, second;
    first.name = "first";
    second.name = "second";
    first.order = second.order = &order;
    TruncateToUnity unity;
    BusyHourDeterminer a(def(), &unity, &first), b(def(), &unity, &second);
    BHEvaluationDriver driver(&net.gateway, "valid", nullptr);
    driver.addDeterminer(&a);
    driver.addDeterminer(&b);
    EXPECT_EQ(driver.goFigure(&net.p("cellhour"), "value"), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second"}));
    ASSERT_EQ(first.seen.size(), 2u);  // the null value is skipped
    EXPECT_EQ(first.seen[0], "7@" + std::to_string(local(1, 9).seconds()) + "=5.000000/0.000000/");
    EXPECT_EQ(first.seen[1], "8@0=2.000000/0.000000/");  // an unparsable time is the null time
    EXPECT_EQ(BHEvaluationDriver::getTime("2024-03-01 10:00:00"), local(1, 10));
    EXPECT_EQ(BHEvaluationDriver::getTime("garbage").seconds(), 0u);
}

TEST(BusyHourDriver, FailuresNameTheExpressionOrPackage) {
    bhgw::Gateway net({{"7", stamp(1, 9), "1", "5"}, {"", stamp(1, 10), "1", "5"}, {"7", stamp(1, 11), "1", "8"}});
    Recorder r;
    TruncateToUnity unity;
    BusyHourDeterminer d(def(), &unity, &r);
    BHEvaluationDriver driver(&net.gateway, "valid", nullptr);
    driver.addDeterminer(&d);
    EXPECT_EQ(messageOf([&] { driver.goFigure(&net.p("cellhour"), "value"); }),
              "Program Error. instance_id and tstamp attributes not valid on busy hour cluster entity package: "
              "cellhour");
    EXPECT_EQ(r.seen.size(), 1u);  // the records so far stay
    BHEvaluationDriver bad(&net.gateway, "nosuch + 1", nullptr);
    EXPECT_EQ(messageOf([&] { bad.goFigure(&net.p("cellhour"), "value"); }),
              "BHEvaluationDriver::createKeyExpressions failed: nosuch + 1");
    // The hours package has no relation to the hours; ElementAndTime has no instance id.
    EXPECT_EQ(messageOf([&] { driver.goFigure(&net.p("cell"), "value"); }),
              "BHEvaluationDriver::createKeyExpressions failed: TimeAndElement.tstamp");
    EXPECT_EQ(messageOf([&] { driver.goFigure(&net.p("ElementAndTime"), "value"); }),
              "BHEvaluationDriver::createKeyExpressions failed: instance_id");
    BHEvaluationDriver syntax(&net.gateway, "valid +", nullptr);
    EXPECT_EQ(messageOf([&] { syntax.goFigure(&net.p("cellhour"), "value"); }),
              "BHEvaluationDriver::createKeyExpressions failed: valid +");
    // A null package (what findCollection answers for an unknown name) is refused.
    EXPECT_EQ(messageOf([&] { driver.goFigure(nullptr, "value"); }), "BHEvaluationDriver::goFigure(): no package");
}

TEST(BusyHourDriver, TheContextRunsBeforeEveryRow) {
    // NUMHOURS() reaches the context: the value expression reads it through the state.
    bhgw::Gateway net({{"7", stamp(1, 9), "1", "5"}}, {{"7", "2", "1"}});
    CvExpReportFunctionTable table;
    reportgw::RecordingAccess access;
    BasicEvaluationContext context(access, &net.gateway, "cell");
    Recorder r;
    TruncateToUnity unity;
    BusyHourDeterminer d(def(), &unity, &r);
    BHEvaluationDriver driver(&net.gateway, "valid", &context);
    driver.addDeterminer(&d);
    // The walked package is neither the context's package nor ElementAndTime.
    EXPECT_EQ(messageOf([&] { driver.goFigure(&net.p("cellhour"), "value"); }),
              "BasicEvaluationContext not supported for this entity: cellhour");
    BasicEvaluationContext own(access, &net.gateway, "cellhour");
    BHEvaluationDriver withHours(&net.gateway, "valid", &own);
    withHours.addDeterminer(&d);
    EXPECT_EQ(withHours.goFigure(&net.p("cellhour"), "value + NUMHOURS() * 10"), 1);
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0], "7@" + std::to_string(local(1, 9).seconds()) + "=15.000000/0.000000/");
}

// Records the ids of broken periods as well.
struct BrokenRecorder : Recorder {
    RWEString brokenEntityId() override { return RWEString("6"); }
    void brokenPeriod(const RWEString& id, const RWTime&) override { seen.push_back("broken " + std::string(id.data())); }
};

TEST(BusyHourDriver, InstanceIdsAsDecimalTextInTheWalkAndAlone) {
    // The walk writes each row's id once for all its determiners; a determiner called on
    // its own writes it itself: both give the same text, for records and broken periods.
    const std::vector<std::string> ids{"0", "7", "-5", "10099", "2147483647", "-2147483648", "7"};
    std::vector<bhgw::Row> rows;
    for (size_t k = 0; k < ids.size(); ++k)
        rows.push_back({ids[k], stamp(1, static_cast<int>(k)), k % 3 == 2 ? "0" : "1", std::to_string(k)});
    bhgw::Gateway net(rows);
    BrokenRecorder walked, walkedToo, alone;
    TruncateToUnity unity;
    BusyHourDeterminer a(def(), &unity, &walked), b(def(), &unity, &walkedToo), c(def(), &unity, &alone);
    BHEvaluationDriver driver(&net.gateway, "valid", nullptr);
    driver.addDeterminer(&a);
    driver.addDeterminer(&b);
    EXPECT_EQ(driver.goFigure(&net.p("cellhour"), "value"), 1);
    std::vector<std::string> expected;
    for (size_t k = 0; k < ids.size(); ++k) {
        const RWTime hour = local(1, static_cast<unsigned>(k));
        const CvValue value(new CvExpDoubleAttr(static_cast<double>(k)));
        c.process(std::stoi(ids[k]), hour, value, k % 3 == 2 ? 0 : 1);
        expected.push_back(k % 3 == 2 ? "broken " + ids[k]
                                      : ids[k] + "@" + std::to_string(hour.seconds()) + "=" +
                                            std::to_string(static_cast<double>(k)) + "/0.000000/");
    }
    EXPECT_EQ(walked.seen, expected);
    EXPECT_EQ(walkedToo.seen, expected);
    EXPECT_EQ(alone.seen, expected);
}

// Sets CvBusyHourStride for a scope (null: unset) and restores it afterwards.
class Stride {
  public:
    explicit Stride(const char* text) : _saved(_env.text()), _wasSet(_env.isSet()) { _env.putEnv(text); }
    ~Stride() { _env.putEnv(_wasSet ? _saved.data() : nullptr); }

  private:
    CvEnvironment _env{"CvBusyHourStride"};
    RWCString _saved;
    bool _wasSet;
};

TEST(BusyHourStride, Table) {
    const std::vector<std::pair<const char*, int>> cases = {
        {nullptr, 5}, {"0", 1}, {"-3", 1}, {"45", 30}, {"7", 7}, {"abc", 1}, {"30", 30}, {"1", 1}};
    for (const auto& [text, expected] : cases) {
        Stride s(text);
        EXPECT_EQ(getBusyHourStride(), expected) << (text ? text : "unset");
    }
}

}  // namespace
