#include "reportcore/storedpabhgenerator.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "hubclient/dstransaction.h"
#include "hubclient/requestbatch.h"
#include "kit/leadingnumber.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "predict/pabh.h"
#include "reportcore/bhdatamanager.h"

namespace {

// The week's rows (the collector's, one line each) in bulk inserts of at most one
// RequestBatch each, sent on the caller's transaction: rg_pabh_tmp keeps them until the
// merge. A week without rows still sends one, empty.
void upload(DSConnection& connection, const RWEString& schema, const RWCString& rows) {
    // The collector joins a row's values with "|"; the data server splits at its own
    // separator (a tab) unless the request names another.
    const std::string head = "<QUERY Type=\"DB\">\n <SET_VALUE Name=\"DB.DataSeparator\" Value=\"|\"/>\n"
                             " <BULKINSERT>\n" + std::string(schema.data(), schema.length()) + "  <DATA>\n";
    const std::string_view tail = "  </DATA>\n </BULKINSERT>\n</QUERY>\n";
    const std::string_view text(rows.data(), rows.length());
    size_t at = 0;
    do {
        RequestBatch batch;
        size_t end = at;
        while (end < text.size()) {
            const size_t eol = text.find('\n', end);
            const size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
            if (!batch.takes(next - end)) break;
            batch.add(next - end);
            end = next;
        }
        std::string request;
        request.reserve(head.size() + (end - at) + tail.size());
        request.append(head).append(text.substr(at, end - at)).append(tail);
        delete connection.runQuery(RWEString(RWCString(std::move(request))));
        at = end;
    } while (at < text.size());
}

}  // namespace

StoredPABHGenerator::StoredPABHGenerator(ReportEngine& engine, LogUser& log, ReportOptions& options,
                                         BHDataManager& data, PRContextManagerHandle contexts, ReportDef& def,
                                         ReportScenarioDef* scenario, BusyHourDeterminerDef& bhDef,
                                         DSConnection& connection, int slicing, CvStatusProvider* status)
    : PABHGenerator(engine, log, options, data, contexts, def, scenario, bhDef, slicing, status),
      _connection(connection) {}

void StoredPABHGenerator::postProcess(const RWDate&) {
    const PABHDataset* dataset = _bhDataManager.pabhDataset();
    if (!dataset) throw CvException("StoredPABHGenerator::postProcess(): no PABH data set");
    DataBuffer buffer(4096);
    PABHCollector collector(rwLeadingInt(_def.Id.data()), buffer);
    const RWEString schema = collector.schema();
    dataset->collect(collector);
    try {
        // Left by an exception the transaction rolls back: a failed merge keeps none of the
        // week's rows in rg_pabh_tmp.
        DSTransaction transaction(_connection);
        upload(_connection, schema, buffer.toString());
        updatePABH();
        transaction.commit();
        clearDataset();
    } catch (CvException& e) {
        clearDataset();
        e.context("Stored PABH insert into \"rg_pabh_tmp\".");
        throw;
    }
}

void StoredPABHGenerator::updatePABH() {
    CvXMLElement procedure(nullptr, "PROCEDURE");
    procedure.setAttribute("Name", "bh_update.updatepabh", 1);
    CvXMLElement* argument = procedure.appendElement("ARG");
    argument->setAttribute("Type", "INT", 1);
    argument->setAttribute("Value", _def.Id, 1);
    delete _connection.runQuery(DSConnection::dataServerProcedure(CvXMLio::writeToString(&procedure)));
}

void StoredPABHGenerator::clearDataset() { _bhDataManager.manage(static_cast<PABHDataset*>(nullptr)); }
