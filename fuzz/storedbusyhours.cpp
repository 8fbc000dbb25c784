// Replies to the stored busy-hour read: rows "instance|tstamp|value", one per line (the first
// byte picks the dimension type: DABH or BDAV), either fail with CvException or leave
// managers with no more instances than rows.
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "rowsreply.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/bhgenerator.h"
#include "reportdefs/absolutedatetimescope.h"
#include "sysutil/nulllog.h"
#include "trafficstore/bhinstancemanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::string raw = fuzz::text(data, size);
    static AbsoluteDateTimeScope* scope = [] {
        auto* s = new AbsoluteDateTimeScope("fuzz", 24);
        for (int day = 1; day <= 7; ++day) s->addToHoursInDay(RWDate(day, 3, 2024), 0, 86400);
        return s;
    }();
    static NullLogUser log;
    const BHDataManager::DimensionType type = (data[0] & 1) ? BHDataManager::BDAV5 : BHDataManager::DABH;
    BHDataManager manager(type);
    BHGenerator generator(log, DbConnectionDef(), PRContextManagerHandle(), nullptr, nullptr, &manager, scope, "12",
                          "3", 0u, 3600, 7, "");
    fuzz::RowsReply reply(raw.substr(1));
    try {
        generator.fetchStoredBusyHours(BusyHourDeterminerDef("17", "3", "3", "5", "f5", 0, 1, 0),
                                       CvTimeAggregation(TimeAggDay), reply, type, "");
    } catch (const CvException&) {
        return 0;
    }
    fuzz::check(manager.nhInstanceManager()->instances() <= 64, "more instances than rows");
    return 0;
}
