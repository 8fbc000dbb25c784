// StoredPABHGenerator: the projected busy hours of a report stored week by week. After each
// analysed week postProcess uploads the week's rows into rg_pabh_tmp (in bulk inserts of at
// most one RequestBatch of rows each) and merges them with "bh_update.updatepabh" in one
// data-server transaction, then drops the data set, so that the next week starts from an
// empty one.
#pragma once

#include "reportcore/pabhgenerator.h"

class DSConnection;

class StoredPABHGenerator : public PABHGenerator {
  public:
    // Everything but the connection goes to PABHGenerator; the connection is not owned and
    // is used for the upload, the transaction and the procedure call.
    StoredPABHGenerator(ReportEngine& engine, LogUser& log, ReportOptions& options, BHDataManager& data,
                        PRContextManagerHandle contexts, ReportDef& def, ReportScenarioDef* scenario,
                        BusyHourDeterminerDef& bhDef, DSConnection& connection, int slicing,
                        CvStatusProvider* status);

    // Uploads and merges the data set's rows (the day is not used). A failure of the
    // transaction, the upload or the merge rolls the transaction back, drops the data set
    // and passes on with the context "Stored PABH insert into \"rg_pabh_tmp\".".
    void postProcess(const RWDate& day) override;
    // "bh_update.updatepabh" for the definition id.
    void updatePABH();
    // The data manager drops its PABH data set.
    void clearDataset();

  private:
    DSConnection& _connection;
};
