// Report task rows as the task query's answer gives them, and field values translated by
// type. The input is a value, a newline, a type, a newline and the row text. A row makes a
// record that is valid exactly when it splits into 37 columns and its task id is not -1,
// and otherwise keeps every default; no item keeps a DEL. A "Lat" or "Lon" value always
// gives degrees, minutes under 60, seconds under 60 and its hemisphere letter; an "Int"
// value a decimal integer; any other type the value unchanged.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "noscenario.h"
#include "qiface/xmlqueryinterface.h"
#include "quietlog.h"

namespace {


class NoQueries : public XMLQueryInterface {
  public:
    CvXMLElement* executeQuery(CvXMLElement&) override { return nullptr; }
};

class Report : public HarnexConfigReport {
  public:
    using HarnexConfigReport::HarnexConfigReport;
    void buildReport() override {}
    void populateSteeringData(HarnexSteeringData&) override {}
};

bool hasDel(const RWEString& s) {
    return s.str().find('\177') != std::string::npos;
}

void checkRow(const std::string& text) {
    CvXMLElement row(nullptr, "OBJECT");
    row.appendText(RWEString(text.data(), text.size()));
    const HarnexReportInfo info(&row);
    size_t items = 1;
    for (char c : text) items += c == '|';
    // The first column's leading number, saturated at the int limits (as atoi's range ends).
    const long long wide = std::strtoll(text.substr(0, text.find('|')).c_str(), nullptr, 10);
    const int id = static_cast<int>(std::clamp<long long>(wide, INT_MIN, INT_MAX));
    const bool usable = items == 37 && id != -1;
    fuzz::check(info.isValid() == (usable ? 1 : 0), "validity differs from the column rule");
    if (items != 37) {
        fuzz::check(info.taskId() == -1 && info.reportName.isNull() &&
                        info.domainScenarioId == "-1" && !info.jobTime.isValid() &&
                        info.userMacro.isNull(),
                    "a row of another length filled members");
        return;
    }
    fuzz::check(info.taskId() == id, "the task id is not the first column's number");
    fuzz::check(!info.userMacro.isNull(), "an empty user macro did not become None");
    fuzz::check(!hasDel(info.reportName) && !hasDel(info.fileName) && !hasDel(info.directory),
                "an item kept a DEL");
    fuzz::check((info.testChannels == 0 || info.testChannels == 1) &&
                    (info.equippedOnly == 0 || info.equippedOnly == 1),
                "a flag is neither 0 nor 1");
}

void checkValue(Report& report, const RWEString& value, const RWEString& type) {
    const RWEString out = report.translateValue("t", value, type);
    if (type == "Lat" || type == "Lon") {
        int d = -1, m = -1, s = -1;
        char letter = 0;
        const bool lon = type == "Lon";
        const int n = std::sscanf(out.data(), "%d %d %d %c", &d, &m, &s, &letter);
        fuzz::check(n == 4 && d >= 0 && m >= 0 && m < 60 && s >= 0 && s < 60,
                    "an angle gave no degrees, minutes and seconds");
        fuzz::check(lon ? (letter == 'E' || letter == 'W') : (letter == 'N' || letter == 'S'),
                    "wrong hemisphere letter");
    } else if (type == "Int" && !value.isNull()) {
        char* end = nullptr;
        std::strtol(out.data(), &end, 10);
        fuzz::check(!out.isNull() && *end == '\0', "an Int value is not a decimal integer");
    } else {
        fuzz::check(out == value, "a value of another type changed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    static const bool quiet = [] {
        std::cout.rdbuf(nullptr);  // the line each 37-column row prints
        return true;
    }();
    (void)quiet;
    const auto parts = fuzz::split(fuzz::text(data, size), '\n', 3);
    checkRow(parts[2]);

    static NoScenario scenario;
    static NoQueries queries;
    static ReportDataManager dm(1, "/nonexistent", scenario, nullptr);
    static std::unique_ptr<CvXMLElement> set = [] {
        auto root = std::make_unique<CvXMLElement>(nullptr, "QUERYSET");
        root->appendElement("QUERY")->setAttribute("Name", "R", 0);
        dm.setQuerySet(root.get());
        return root;
    }();
    static fuzz::QuietLog log;
    static Report report("R", queries, dm, log);
    checkValue(report, RWEString(parts[0].data(), parts[0].size()),
               RWEString(parts[1].data(), parts[1].size()));
    return 0;
}
