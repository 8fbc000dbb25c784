// The gateway factory tests' dictionary and report: context 3 with NETWORK (5) > CELL (7) >
// SECTOR (8), CARRIER (9) a second child of CELL, and ROOT2 (6), a top entity with no shadow
// and no relation to the others. CELL's fields: calls, drops (time series in cvn_cell_h,
// frequency 7), load (an average in cvn_cell_q, frequency 5), vendor (not a time series, on
// the shadow ntsCELL), ext (repository type 4), loose (no table), site (a non-time-series
// attribute on CELL itself) and NUMHOURS (cvn_cell_h); SECTOR's scalls (emits 'U'),
// NETWORK's ncalls. "rg_reap" is a calculation of CELL whose text the test chooses.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "dictmodel/contextmanager.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "reportcore/reportgatewayfactory.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/bhreportcontent.h"
#include "testing/logsink.h"

namespace rgf {

// scenarioCell: CELL is the scenario's entity (the report engine names its instances).
inline PRContextManagerHandle dictionary(const char* reap = "cvn_cell_h.calls + cvn_cell_h.drops",
                                         bool scenarioCell = false) {
    auto* m = new PRContextManager(0);
    PRContextManagerHandle handle(m);
    auto feed = [m](void (PRContextManagerBasic::*reader)(CvTokenizer&), std::initializer_list<const char*> rs) {
        for (const char* r : rs) {
            CvStringTokenizer t(r, '|', 0, '\x7f');
            (m->*reader)(t);
        }
    };
    feed(&PRContextManagerBasic::addContext, {"3|Traffic|R"});
    feed(&PRContextManagerBasic::addEntity, {"5|NETWORK|0", scenarioCell ? "7|CELL|1" : "7|CELL|0", "8|SECTOR|0",
                                             "9|CARRIER|0"});
    m->buildShadowEntities();
    feed(&PRContextManagerBasic::addEntity, {"6|ROOT2|0"});  // after the shadows: it has none
    for (const char* r : {"5|5|3|", "7|7|3|5", "8|8|3|7", "9|9|3|7", "6|6|3|"}) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        m->addEntityContext(t, 0);
    }
    m->buildHubs();
    m->buildShadows();
    feed(&PRContextManagerBasic::addDictionarySummary, {"0|N|none"});
    for (const char* r : {"10|7|cvn_cell_h|0||1|55|7|0", "11|7|cvn_cell_q|0||1|56|5|0", "12|7|cvn_cell_cfg|0||0|57|0|0",
                          "13|7|cvn_cell_ext|0||0|58|0|0", "14|8|cvn_sector_h|0||1|59|7|0",
                          "15|5|cvn_network_h|0||1|60|7|0"}) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        m->addDictionaryTable(t);
    }
    PREntityContext* hint = nullptr;
    for (const char* r : {"101|3|7|INT|calls|S|S|S|||10|calls|0|3", "102|3|7|INT|drops|S|S|S|||10|drops|0|3",
                          "103|3|7|INT|load|A|A|A|||11|load|0|3", "104|3|7|STRING|vendor|N|N|N|||12|vendor|0|3",
                          "105|3|7|INT|ext|S|S|S|||13|ext|0|4", "106|3|7|INT|loose|S|S|S|||404|loose|0|3",
                          "107|3|7|DOUBLE|NUMHOURS|A|A|A|||10|numhours|0|3",
                          "201|3|8|INT|scalls|S|S|U|||14|scalls|0|3", "301|3|5|INT|ncalls|S|S|S|||15|ncalls|0|3"}) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        hint = m->addAttribute(t, hint);
    }
    m->findEntityContext("3", "7")->addAttribute("site", "STRING", "N", "N", "N", "", "", m->findTableSet("12"),
                                                 "site", "108", CvRepository::DATABASE);
    m->findEntityContext("3", "6")->addAttribute("orphan", "INT", "S", "S", "S", "", "", m->findTableSet("12"),
                                                 "orphan", "601", CvRepository::DATABASE);
    m->addPDC("7", "3", "rg_reap", "S", "S", "S", "", "", reap, 1, "900", nullptr);
    m->buildPDCTable(1);
    return handle;
}

// An internal report of task `id` on CELL; the scope's frequency is the report's (hourly).
struct Report {
    explicit Report(const char* id = "123", const char* entity = "7")
        : content(log, id, "3", entity, "0", TimeAggNone, TimeAggNone, 7, 3600, 0, 0, 0, "0"), scope(id, 24) {}
    tvtest::SinkCapture log;
    BHReportContent content;
    AbsoluteDateTimeScope scope;
};

inline std::unique_ptr<ReportGatewayFactory> factory(Report& report, PRContextManagerHandle handle,
                                                     int fixedFrequency = 0) {
    return std::make_unique<ReportGatewayFactory>(report.log, "bh", &report.content, handle, &report.scope, nullptr, 0,
                                                  fixedFrequency, nullptr, false, 1, 0);
}

// An hourly report's factory, built.
struct Built {
    explicit Built(const char* reap = "cvn_cell_h.calls + cvn_cell_h.drops")
        : handle(dictionary(reap)), f(factory(report, handle)) {
        f->buildGateway(0);
    }
    PRContextManagerHandle handle;
    Report report;
    std::unique_ptr<ReportGatewayFactory> f;
};

inline std::string text(const RWEString& t) { return std::string(t.data(), t.length()); }

}  // namespace rgf
