// A report gateway read with the gateway model's definition reader: the package "cell"
// (instance_id, tstamp, calls, NUMHOURS) under "TimeAndElement" and "ElementAndTime", and
// "TimeAndElement" under "All"; and a recording ReportFunctionAccess.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gwmodel/definition.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "hubclient/xmlresponse.h"
#include "kit/time.h"
#include "reportfn/reportfunctionaccess.h"
#include "formula/trending.h"

namespace reportgw {

// One cell row: instance_id|tstamp|calls|NUMHOURS|tid|eid (an empty field is null).
struct Cell {
    std::string instance;
    std::string calls;
    std::string hours;
    int tid = 1;
    int eid = 1;
};

inline std::string schema() {
    return "<SCHEMA>"
           "<CLASS Name=\"All\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/>"
           "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"Id\"/></INDEX></CLASS>"
           "<CLASS Name=\"TimeAndElement\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/>"
           "<DATAMEMBER Name=\"allId\" Type=\"INT\"/>"
           "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"Id\"/></INDEX>"
           "<RELATIONDEF Name=\"all\" To=\"All\" Index=\"byId\" Reverse=\"TimeAndElement\" Coupling=\"parent\">"
           "<DATAMEMBER Name=\"allId\"/></RELATIONDEF></CLASS>"
           "<CLASS Name=\"ElementAndTime\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/>"
           "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"Id\"/></INDEX></CLASS>"
           "<CLASS Name=\"cell\"><DATAMEMBER Name=\"instance_id\" Type=\"INT\"/>"
           "<DATAMEMBER Name=\"tstamp\" Type=\"TIME\"/><DATAMEMBER Name=\"calls\" Type=\"INT\"/>"
           "<DATAMEMBER Name=\"NUMHOURS\" Type=\"DOUBLE\"/><DATAMEMBER Name=\"tid\" Type=\"INT\"/>"
           "<DATAMEMBER Name=\"eid\" Type=\"INT\"/>"
           "<RELATIONDEF Name=\"te\" To=\"TimeAndElement\" Index=\"byId\" Reverse=\"cell\" Coupling=\"parent\">"
           "<DATAMEMBER Name=\"tid\"/></RELATIONDEF>"
           "<RELATIONDEF Name=\"et\" To=\"ElementAndTime\" Index=\"byId\" Reverse=\"cell\">"
           "<DATAMEMBER Name=\"eid\"/></RELATIONDEF></CLASS>"
           "</SCHEMA>";
}

// Reads the definition and the objects: `all` All objects 1.., `te` TimeAndElement objects
// 1.. under All 1, `et` ElementAndTime objects 1.., and the cells.
struct Gateway {
    CvGateway gateway;

    Gateway(const std::vector<Cell>& cells, int all = 1, int te = 1, int et = 1) {
        std::string data = "<DATA>";
        for (int i = 1; i <= all; ++i)
            data += "<OBJECT Class=\"All\"><![CDATA[" + std::to_string(i) + "]]></OBJECT>";
        for (int i = 1; i <= te; ++i)
            data += "<OBJECT Class=\"TimeAndElement\"><![CDATA[" + std::to_string(i) + "|1]]></OBJECT>";
        for (int i = 1; i <= et; ++i)
            data += "<OBJECT Class=\"ElementAndTime\"><![CDATA[" + std::to_string(i) + "]]></OBJECT>";
        for (const Cell& c : cells)
            data += "<OBJECT Class=\"cell\"><![CDATA[" + c.instance + "|2026/12/01 10:00:00|" +
                    c.calls + "|" + c.hours + "|" + std::to_string(c.tid) + "|" +
                    std::to_string(c.eid) + "]]></OBJECT>";
        data += "</DATA>";
        const std::string text =
            "<RESPONSE><DATASET Separator=\"|\">" + schema() + data + "</DATASET></RESPONSE>";
        CvXMLGatewayReader reader(&gateway, nullptr, "test");
        CvXMLGatewayResponse response(&reader);
        response.parse(text.c_str(), XMLResponse::START);
        gateway.createRelationColumns();
        for (const char* name : {"All", "TimeAndElement", "ElementAndTime", "cell"})
            gateway.findPackage(name)->buildIndexes();
        gateway.buildRelations();
    }
    CvPackage& p(const char* name) { return *gateway.findPackage(name); }
};

// Cells with instance ids 1..n, calls i, NUMHOURS 0.25.
inline std::vector<Cell> cells(int n) {
    std::vector<Cell> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({std::to_string(i), std::to_string(i), "0.25"});
    return out;
}

// Answers every operation from its arguments and records the calls.
class RecordingAccess : public ReportFunctionAccess {
  public:
    std::map<int, std::string> names;
    std::vector<std::string> calls;
    std::string lastFingerprint;

    int daysInReport() override { return note("daysInReport"), 7; }
    RWEString reportNameForInstance(int i) override {
        note("reportNameForInstance " + std::to_string(i));
        auto it = names.find(i);
        return RWEString(it == names.end() ? "" : it->second.c_str());
    }
    RWEString isoWeekDate(RWEString d) override { return RWEString("W:") + d; }
    RWEString rgSubKeyForInstance(int i, int k) override {
        note("rgSubKeyForInstance");
        return RWEString(("sub " + std::to_string(i) + "/" + std::to_string(k)).c_str());
    }
    RWEString instanceName(int i) override { return RWEString(("name " + std::to_string(i)).c_str()); }
    RWEString instanceLabel(int i) override { return RWEString(("label " + std::to_string(i)).c_str()); }
    RWEString instanceFDN(int i) override { return RWEString(("fdn " + std::to_string(i)).c_str()); }
    int scenarioInstance(int i) override { return i + 100; }
    double numPeriods(int f) override { return f * 1.5; }
    RWEString isValidExpression(int) override { return RWEString("ok"); }
    DoubleValue forecastPABH(int, const RWTime&, int d) override { return DoubleValue(d * 1.0); }
    DoubleValue forecastDimension(int, const RWTime&) override { return DoubleValue(); }
    DoubleValue forecastGrowth(int i) override { return DoubleValue(i * 2.0); }
    DoubleValue forecastCorrelation(int) override { return DoubleValue(0.5); }
    int forecastSamples(int) override { return 12; }
    DoubleValue forecastBusyHour(int, const RWTime&) override { return DoubleValue(3.0); }
    double forecastThreshold() override { return 0.1; }
    double forecastCorrelationThreshold() override { return 0.2; }
    double forecastCurrentThreshold() override { return 0.3; }
    double forecastFinalThreshold() override { return 0.4; }
    int forecastDays(int) override { return 30; }
    DoubleValue nHighBusyHour(const RWTime&, int i, int rank, int count, double v) override {
        return DoubleValue(i + rank + count + v);
    }
    DoubleValue projectTime(int i, const RWTime&, CvExpFunctionFingerprint& f, double limit,
                            int minPoints) override {
        note("projectTime");
        lastFingerprint = f.key().data();
        return DoubleValue(i + limit + minPoints);
    }
    DoubleValue getLimit(int i, CvExpFunctionGetLimitsFingerprint& f) override {
        lastFingerprint = f.key().data();
        return DoubleValue(i * 10.0);
    }
    DoubleValue trend(int i, const RWTime&, CvExpFunctionFingerprint& f, int minPoints) override {
        note("trend");
        lastFingerprint = f.key().data();
        return DoubleValue(i * 1000.0 + minPoints);
    }
    int getDefaultMinNumDataPoints() override { return 5; }

  private:
    void note(const std::string& s) {
        std::lock_guard<std::mutex> lock(_mutex);
        calls.push_back(s);
    }
    std::mutex _mutex;
};

}  // namespace reportgw
