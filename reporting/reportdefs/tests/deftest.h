// Helpers of the report definition tests: a pinned local zone, a definition whose members
// the tests set directly, and a two-day absolute scope as the scope reader builds it.
#pragma once

#include <cstdlib>
#include <ctime>

#include "hubclient/xmlresponse.h"
#include "reportdefs/dtscopereader.h"
#include "reportdefs/reportdef.h"

namespace deftest {

// Job times are local: every test program runs under one fixed zone.
inline const bool zonePinned = [] {
    setenv("TZ", "America/Chicago", 1);
    tzset();
    return true;
}();

class Def : public ReportDef {
  public:
    using ReportDef::_attributes;
    using ReportDef::_bhClusterEntityId;
    using ReportDef::_bhEntityId;
    using ReportDef::_bhField;
    using ReportDef::_busyHourDS;
    using ReportDef::_busyHourId;
    using ReportDef::_correlationThreshold;
    using ReportDef::_currentThreshold;
    using ReportDef::_dictionaryDS;
    using ReportDef::_dimensionType;
    using ReportDef::_doStored;
    using ReportDef::_finalThreshold;
    using ReportDef::_folderName;
    using ReportDef::_forecastThreshold;
    using ReportDef::_forecastType;
    using ReportDef::_highRank;
    using ReportDef::_indSortType;
    using ReportDef::_jobTime;
    using ReportDef::_kind;
    using ReportDef::_lowRank;
    using ReportDef::_matrixAggregation;
    using ReportDef::_n1Days;
    using ReportDef::_n2Days;
    using ReportDef::_n3Days;
    using ReportDef::_reportName;
    using ReportDef::_storedSummaries;
    using ReportDef::_strategy;
    using ReportDef::_timeAggregation;
    using ReportDef::ReportDef;

    // A field "f<ordinal>" of entity 12 with that sort direction and visibility.
    ReportFieldDef* field(int ordinal, const char* name, int sort = 1, bool shown = true) {
        auto* f = new ReportFieldDef(ordinal, RWEString("f") + decimalText(ordinal), name, "45",
                                     name, "12", "H", "", "", "", ColumnSortDirection(sort), shown);
        addReportFieldDef(f);
        return f;
    }
};

// 2004-03-01 and 2004-03-02, all hours; the caller owns it.
inline DateTimeScope* twoDayScope(const char* id = "S") {
    DTScopeReader reader(id, 0, RWTime(RWDate(3, 3, 2004), 10, 30), 0, 0);
    XMLResponse parser(&reader);
    parser.parse(
        "<RESPONSE><DATASET Separator=\"|\"><DATA>"
        "<OBJECT Class=\"DateTimeScope\"><![CDATA[9|A|0|I|I|I|I|I|I|I|I|I|24]]></OBJECT>"
        "<OBJECT Class=\"HoursInDay\"><![CDATA[||2004-03-01|0|82800]]></OBJECT>"
        "<OBJECT Class=\"HoursInDay\"><![CDATA[||2004-03-02|0|82800]]></OBJECT>"
        "</DATA></DATASET></RESPONSE>",
        FlatXMLResponse::START);
    return reader.detach();
}

}  // namespace deftest
