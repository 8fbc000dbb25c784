// Field expressions over a small dictionary: Network > Cell > Sector > Carrier.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "dictmodel/contextmanager.h"
#include "dictmodel/instancetable.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/reportfieldexpression.h"
#include "sysutil/loguser.h"
#include "testing/thrown.h"
#include "tracelog/trace.h"

using tvtest::messageOf;

namespace {

struct Dictionary {
    PRContextManagerHandle handle{new PRContextManager(0)};
    PRContextManager& m = *handle.getBody();
    PRContext* context = m.createContext("1", "Traffic", "R");
    PREntityContext* add(const char* id, const char* name, PREntityContext* parent) {
        return context->createEntityContext(m.createEntity(id, name, 0, "", "", "", "", "", 0), parent);
    }
    PREntityContext* network = add("1", "Network", nullptr);
    PREntityContext* cell = add("2", "Cell", network);
    PREntityContext* sector = add("3", "Sector", cell);
    PREntityContext* carrier = add("4", "Carrier", sector);
    Dictionary() {
        auto attribute = [](PREntityContext* ec, const char* name, const char* aggregation, const char* emits) {
            ASSERT_NE(ec->addAttribute(name, "INT", aggregation, aggregation, emits, "", "", nullptr, "", "45",
                                       CvRepository::DATABASE),
                      nullptr);
        };
        attribute(sector, "calls", "S", "A");
        attribute(sector, "peak", "N", "A");
        attribute(carrier, "calls", "S", "S");
        attribute(cell, "calls", "S", "S");
    }
};

// A field of the entity, looked up in the dictionary.
std::unique_ptr<ReportFieldDef> field(Dictionary& d, const char* entity, const char* name = "calls") {
    auto f = std::make_unique<ReportFieldDef>(1, "f", name, "45", name, entity, "", "", "", "", 0, true);
    EntityContextResolver resolver(d.handle, "1");
    f->lookupAttributes(resolver, 1);
    return f;
}

}  // namespace

TEST(FieldExpression, TextsOverTheDictionary) {
    Dictionary d;
    auto sector = field(d, "3");
    EXPECT_EQ(sector->emitsAggregator(), PRAggA);
    EXPECT_EQ(sector->aggregator(), PRAggS);
    EXPECT_EQ(sector->timeSeries(), 1);

    struct Case {
        PREntityContext* context;
        const char* entity;
        const char* attribute;
        int type;
        int strategy;
        const char* text;
    } cases[] = {
        {d.sector, "3", "calls", 2, 2, "calls"},
        {d.sector, "3", "calls", 64, 2, "mean(TimeAndElement.Sector, calls)"},
        {d.sector, "3", "calls", 64, 1, "mean(ElementAndTime.Sector, calls)"},
        {d.sector, "3", "calls", 5, 2, "mean(Sector, calls)"},
        {d.sector, "3", "calls", 5, 0, "AGGR(Sector, calls)"},
        {d.sector, "3", "peak", 5, 0, ""},
        {d.carrier, "4", "calls", 2, 1, "sum(Carrier, calls)"},
        {d.carrier, "4", "calls", 5, 0, "AGGR(Sector.Carrier, calls)"},
        {d.cell, "2", "calls", 2, 1, "Cell.calls"},
    };
    for (const Case& c : cases) {
        ReportFieldExpression e(d.sector, c.strategy, nullptr);
        EXPECT_EQ(e.expression(c.context, *field(d, c.entity, c.attribute), c.type, 1), c.text)
            << c.entity << " " << c.attribute << " type " << c.type << " strategy " << c.strategy;
    }

    // A field never looked up has no function of its own.
    ReportFieldDef unknown(1, "f", "calls", "45", "calls", "3", "", "", "", "", 0, true);
    EXPECT_EQ(ReportFieldExpression(d.sector, 2, nullptr).expression(d.sector, unknown, 5, 1), "AGGR(Sector, calls)");

    // A failed lookup leaves the letters unknown.
    ReportFieldList list;
    list.insert(new ReportFieldDef(1, "f", "nothing", "45", "nothing", "3", "", "", "", "", 0, true));
    list.insert(new ReportFieldDef(2, "g", "calls", "45", "calls", "9", "", "", "", "", 0, true));
    EntityContextResolver resolver(d.handle, "1");
    list.lookupAttributes(resolver);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list.fieldDef(i)->emitsAggregator(), PRAggU);
        EXPECT_EQ(list.fieldDef(i)->aggregator(), PRAggU);
    }
}

TEST(FieldExpression, FunctionsAndNulls) {
    for (PRAggregationFunction f : {static_cast<PRAggregationFunction>('N'), static_cast<PRAggregationFunction>('U'),
                                    static_cast<PRAggregationFunction>('Z')})
        EXPECT_EQ(ReportFieldExpression::aggregationFunc(f), "nullout");
    EXPECT_EQ(ReportFieldExpression::aggregationFunc(PRAggRawAverage), "avg");
    EXPECT_EQ(ReportFieldExpression::aggregationFunc(PRAgga, 0), "");
    EXPECT_EQ(ReportFieldExpression::aggregationFunc(PRAgga, 1), "avg");
    EXPECT_EQ(ReportFieldExpression::aggregationFunc(PRAggd, 1), "stddev");
    EXPECT_EQ(ReportFieldExpression::aggregationFunc(PRAggI, 1), "sum");
    EXPECT_EQ(ReportFieldExpression::aggregationFunc(PRAggI, 2), "min");
    EXPECT_EQ(messageOf([] { ReportFieldExpression::aggregationFunc(PRAgga, 2); }),
              "Aggregation type 'a' can only be used for raw counters over time.\n");
    EXPECT_EQ(messageOf([] { ReportFieldExpression::aggregationFunc(PRAggd, 3); }),
              "Aggregation type 'd' can only be used for raw counters over time.\n");

    Dictionary d;
    ReportFieldExpression e(d.sector, 2, nullptr);
    // The code error passes out of the expression as well.
    ReportFieldDef raw(1, "f", "calls", "45", "calls", "3", "", "", "", "", 0, true);
    {
        ReportFieldDef a(1, "f", "x", "45", "x", "3", "", "", "", "", 0, true);
        d.sector->addAttribute("x", "INT", "a", "a", "a", "", "", nullptr, "", "46", CvRepository::DATABASE);
        EntityContextResolver resolver(d.handle, "1");
        a.lookupAttributes(resolver, 1);
        EXPECT_NE(messageOf([&] { e.expression(d.sector, a, 5, 1); }).find("Aggregation type 'a'"), std::string::npos);
    }

    auto summed = field(d, "3");   // aggregation letter S
    auto none = field(d, "3", "peak");  // N
    EXPECT_EQ(e.aggregationIsNull(*summed, 0, 5), 0);
    EXPECT_EQ(e.aggregationIsNull(*none, 0, 5), 0);
    EXPECT_EQ(e.aggregationIsNull(*none, 0, 64), 1);
    EXPECT_EQ(e.aggregationIsNull(raw, 1, 5), 1);  // never looked up: U
    EXPECT_EQ(e.aggregationIsNull(*summed, 2, 5), 0);

    EXPECT_EQ(e.combineExpression(1, "x", "rel", "hub", ""), "");
    EXPECT_EQ(e.combineExpression(0, "x", "rel", "hub", "sum"), "rel.x");
    EXPECT_EQ(e.combineExpression(1, "x", "rel", "", "sum"), "sum(rel, x)");
    EXPECT_EQ(e.combineExpression(1, "x", "rel", "Sector", "sum"), "sum(Sector.rel, x)");
}

namespace {

// A program log whose error stream is kept.
class Log : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { return out; }
    int currentExitStatus() override { return 0; }
    std::ostringstream out;
};

}  // namespace

TEST(FieldExpression, TracedToTheLogUsersErrorStream) {
    Dictionary d;
    auto carrier = field(d, "4");
    Log log;
    ReportFieldExpression e(d.sector, 1, &log);
    CvEnvironment warp("CV_TRACE_EXPRESSION_WARP");
    e.expression(d.carrier, *carrier, 2, 1);
    EXPECT_EQ(log.out.str(), "");
    warp.putEnv("1");
    EXPECT_EQ(e.expression(d.carrier, *carrier, 2, 1), "sum(Carrier, calls)");
    warp.putEnv(nullptr);
    const std::string text = log.out.str();
    size_t at = 0;
    for (const char* part : {"RFE::aggregationClass()", "sum", "RFE::combineExpression() initial", "calls",
                             "RFE::combineExpression() relation", "Carrier", "RFE::combineExpression() aggr",
                             "RFE::combineExpression()", "sum(Carrier, calls)"}) {
        at = text.find(part, at);
        ASSERT_NE(at, std::string::npos) << part << " in " << text;
    }
    EXPECT_EQ(text.find("hubRel"), std::string::npos);
}
