// Reports over quarter-hour rows (rundefinitionfixture.h with cvn_cell holding four quarters
// an hour, two days, one cell's hours above the 32-bit range): the hourly report with its
// summary and total rows, the daily busy-hour report and the N highest hours, each against
// what the database computes from the same rows (GROUP BY the hour, rank()).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "reportcore/nhighdeterminer.h"
#include "reportctl/reportcontrol.h"
#include "rundefinitionfixture.h"

using namespace rundef;

namespace {

struct Quarters : RunDefinition {
    int tableFrequency() const override { return 3; }
    std::vector<std::string> traffic() const override {
        std::vector<std::string> rows = trafficRows(3, 4, 0);
        // Random counters, the same on every run; cell 4's quarters near 2^31, so that its
        // hours and the summary rows hold sums above the 32-bit range.
        rows.push_back("SELECT setseed(0.25)");
        rows.push_back(
            "INSERT INTO cvn_cell (instance_id, tstamp, summary_id, calls, drops, numhours)"
            " SELECT i, timestamp '2024-03-01 00:00' + q * interval '15 minutes', 0, c, (c * random() / 20)::int, 1"
            " FROM (SELECT i, q, CASE WHEN i = 4 THEN 1500000000 + (random() * 600000000)::int"
            " ELSE (random() * 100000)::int END AS c"
            " FROM generate_series(3, 4) i, generate_series(0, 2 * 96 - 1) q ORDER BY i, q) r");
        rows.push_back("DELETE FROM cv_frequency WHERE frequency_id IN (3, 7)");
        rows.push_back("INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (3, '15', 900), (7, 'hour', 3600)");
        return rows;
    }
    // The report of kind `kind` (a daily one with ranks low to high when busy) and its engine.
    std::unique_ptr<CvXMLElement> run(bool busy, const char* kind = nullptr, int low = 1, int high = 1) {
        const auto peer = std::make_unique<enginetest::Peer>("error", 0, busy ? 2 : 1);
        EXPECT_TRUE(peer->started());
        options.address = peer->address().c_str();
        options.spool = "-";
        auto def = definition(busy);
        if (kind) def->setReportKind(kind);
        def->_lowRank = low;
        def->_highRank = high;
        Engine& e = configured(*def);
        std::unique_ptr<CvXMLElement> result(e.determineReport(nullptr));
        EXPECT_TRUE(peer->finish()) << peer->report;
        return result;
    }
    // A class's rows (see classRows) with whole numbers written without their ".0".
    std::string rows(CvXMLElement* result, const std::string& cls, const std::vector<size_t>& columns) {
        static const std::regex point("\\.0(?=[|,]|$)");
        EXPECT_TRUE(result) << log.all();
        if (!result) return std::string();
        return std::regex_replace(classRows(CvXMLio::writeToString(result).data(), cls, columns), point, "");
    }
};

// The hourly sums of the rows, per cell and hour.
const std::string hourly =
    "(SELECT instance_id, date_trunc('hour', tstamp) AS hour, sum(calls) AS calls, sum(drops) AS drops"
    " FROM cvn_cell GROUP BY 1, 2) h";
// Rows of `from` as "cell|time|calls|drops" texts, as rows() writes them.
std::string joined(const std::string& from, const std::string& key = "instance_id || '|' || ") {
    return "SELECT string_agg(" + key + "to_char(hour, 'YYYY/MM/DD HH24:MI:SS') || '|' || calls || '|' || drops, ','"
           " ORDER BY " + key + "hour::text) FROM " + from;
}

}  // namespace

TEST_F(Quarters, AnHourlyReportHoldsEveryQuarterOfItsHours) {
    const std::unique_ptr<CvXMLElement> result = run(false);
    // Each cell's hours, every quarter of the scope's last hour too; the summary rows the
    // hours of both cells; the total the whole.
    EXPECT_EQ(rows(result.get(), "individual", {0, 1, 3, 4}), value(joined(hourly)));
    EXPECT_EQ(rows(result.get(), "summaryTable", {0, 2, 3}),
              value(joined("(SELECT hour, sum(calls) calls, sum(drops) drops FROM " + hourly + " GROUP BY hour) s",
                           "")));
    const std::string totals = rows(result.get(), "totalTable", {0, 2, 3});
    EXPECT_EQ(totals.substr(0, totals.find(',')), value("SELECT '1|' || sum(calls) || '|' || sum(drops) FROM cvn_cell"));
}

TEST_F(Quarters, ADailyBusyHourReportHoldsEachCellsBusiestHour) {
    const std::unique_ptr<CvXMLElement> result = run(true);
    EXPECT_EQ(rows(result.get(), "individual", {0, 1, 4, 5}),
              value(joined("(SELECT *, rank() OVER (PARTITION BY instance_id, hour::date ORDER BY calls DESC) r FROM " +
                           hourly + ") ranked WHERE r = 1")));
}

TEST_F(Quarters, TheNHighestHoursAreEachCellsThreeBusiestHoursOfThePeriod) {
    run(true, "H", 0, 2);
    ReportControl* control = engine->reportControl();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->pageCount(), 1);
    ReportDetail* detail = control->page(0)->matrix(0)->detail();
    ASSERT_NE(detail, nullptr);
    // Per cell (in id order) its three hours: order, hour and value after the cell's name;
    // then the cell's average row.
    std::vector<std::string> hours;
    for (int i = 0; i < detail->rows(); ++i) {
        const std::string row = detail->row(i).data();
        if (row.rfind("AVERAGE", 0) != 0) hours.push_back(row.substr(row.find('\t') + 1));
    }
    const std::string want = value(
        "SELECT string_agg(r || E'\\t' || to_char(hour, 'YYYY-MM-DD HH24:MI') || E'\\t' || calls, ','"
        " ORDER BY instance_id, r) FROM (SELECT *, rank() OVER (PARTITION BY instance_id ORDER BY calls DESC) r"
        " FROM " + hourly + ") ranked WHERE r <= 3");
    std::vector<std::string> ranked;
    for (std::stringstream in(want); in.good();) {
        std::string line;
        std::getline(in, line, ',');
        ranked.push_back(line);
    }
    ASSERT_EQ(ranked.size(), 6u) << want;
    ASSERT_EQ(hours.size(), ranked.size()) << testing::PrintToString(hours);
    for (size_t k = 0; k < hours.size(); ++k) {
        // The value as the page writes it: six significant digits.
        const size_t tab = ranked[k].rfind('\t');
        const size_t at = hours[k].rfind('\t');
        ASSERT_NE(at, std::string::npos) << hours[k];
        EXPECT_EQ(hours[k].substr(0, at), ranked[k].substr(0, tab)) << k;
        const double expected = std::strtod(ranked[k].c_str() + tab + 1, nullptr);
        EXPECT_NEAR(std::strtod(hours[k].c_str() + at + 1, nullptr), expected, expected * 1e-5) << hours[k];
    }
}
