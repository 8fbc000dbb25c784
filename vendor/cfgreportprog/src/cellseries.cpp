// Cell series: hrx_ent_cell read into a map from cell instance id to series before each
// cell report configuration.
#include <cstdlib>
#include <iostream>
#include <string>

#include "kit/leadingnumber.h"
#include "cfgreportprog/configenv.h"
#include "configstatements.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "sysutil/timeval.h"

void HarnexConfigEnv::fetchCellSeries() {
    Stopwatch watch(1);
    try {
        _cellSeriesMap.clearAndDestroy();
        SmartPtr<CvXMLElement> reply =
            cfgreport::runStatement(query(), "select instance_id, cell_series from hrx_ent_cell");
        if (reply.get()) decodeCellSeries(reply.get());
    } catch (CvException& e) {
        e.context("Failed during fetch of cell-series mapping data.");
        throw;
    }
    if (timeTrace()) std::cout << "TIME_TRACE: Fetched Cell Series in " << watch.minutesAndSeconds() << std::endl;
}

void HarnexConfigEnv::decodeCellSeries(CvXMLElement* reply) {
    if (!reply) return;
    if (cvDevelopmentSet()) cfgreport::showReply(reply);
    for (const RWEStringCollection& row : cfgreport::rowsOf(reply, 2)) {
        auto key = std::make_unique<RWCollectableInt>(rwLeadingInt(row(0).data()));
        auto value = std::make_unique<RWCollectableInt>(rwLeadingInt(row(1).data()));
        if (_cellSeriesMap.findValue(key.get())) continue;  // the first row of an id holds
        _cellSeriesMap.insertKeyAndValue(key.release(), value.release());
    }
}

int HarnexConfigEnv::seriesForCell(int cellInstanceId) {
    const RWCollectableInt probe(cellInstanceId);
    const auto* series = static_cast<const RWCollectableInt*>(_cellSeriesMap.findValue(&probe));
    if (!series)
        throw CvException(("No series info available in hrx_ent_cell for cell instance: " +
                           std::to_string(cellInstanceId))
                              .c_str());
    return series->value();
}
