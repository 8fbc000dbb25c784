#include "reportcore/storedpabhgenerator.h"

#include <cstdlib>
#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "hubclient/dstransaction.h"
#include "kit/leadingnumber.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "predict/pabh.h"
#include "reportcore/bhdatamanager.h"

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
        // The collector joins a row's values with "|"; the data server splits at its own
        // separator (a tab) unless the request names another.
        const RWEString upload = "<QUERY Type=\"DB\">\n <SET_VALUE Name=\"DB.DataSeparator\" Value=\"|\"/>\n"
                                 " <BULKINSERT>\n" + schema + "  <DATA>\n" +
                                 buffer.toString() + "  </DATA>\n" + " </BULKINSERT>\n</QUERY>\n";
        delete _connection.runQuery(upload);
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
