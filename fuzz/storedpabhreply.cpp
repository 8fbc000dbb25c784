// Replies to the stored PABH reader's query: rows "instance|period|tstamp|hour|v1..v7", one
// per line (the first byte picks All Hours or weekly aggregation), either fail with
// CvException or fill the data set with no more instances than rows.
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "rowsreply.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "predict/pabh.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/storedpabhreader.h"
#include "reportdefs/absolutedatetimescope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::string raw = fuzz::text(data, size);
    PABHDataset dataset{CvTimeAggregation((data[0] & 1) ? TimeAggAllHours : TimeAggWeek)};
    static AbsoluteDateTimeScope* scope = [] {
        auto* s = new AbsoluteDateTimeScope("fuzz", 24);
        for (int day = 3; day <= 9; ++day) s->addToHoursInDay(RWDate(day, 3, 2024), 0, 86400);
        return s;
    }();
    fuzz::RowsReply reply(raw.substr(1));
    try {
        StoredPABHReader(reply, &dataset).fetch(17, scope);
    } catch (const CvException&) {
        return 0;
    }
    fuzz::check(dataset.instances().size() <= 64, "more instances than rows");
    return 0;
}
