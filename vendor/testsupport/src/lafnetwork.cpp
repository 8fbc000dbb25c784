#include "vendortestsupport/lafnetwork.h"

#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/steeringdata.h"
#include "qiface/transactionquery.h"

namespace tvtest {

std::vector<std::string> lafNetworkSql() {
    return {
        "INSERT INTO cvn_entity VALUES (5, 'VoiceLAF')",
        "INSERT INTO cvn_entity_context VALUES (1, 5, 4)",
        "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
        " fullkey, localkey) SELECT a.instance_id * 10 + 1, 1, 5, a.instance_id,"
        " a.fullkey || '-' || v.k, v.k FROM cvn_instance_context a JOIN (VALUES (11011, '3'),"
        " (11022, '1'), (10212, '2'), (10311, '1')) v(ant, k) ON v.ant = a.instance_id",
        "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label)"
        " SELECT instance_id, 5, 'LAF ' || fullkey, 'L' || instance_id FROM cvn_instance_context"
        " WHERE entity_id = 5",
        // The LAFs with every key: system, ECP, cell, antenna and LAF local numbers.
        "CREATE OR REPLACE VIEW vt_lafs AS SELECT v.instance_id, v.parentinstance_id AS"
        " ant_instance_id, a.cell_instance_id, a.system_id, a.ecp, a.cell, a.antenna,"
        " v.localkey::int AS vlaf FROM cvn_instance_context v JOIN vt_antennas a ON"
        " a.instance_id = v.parentinstance_id WHERE v.entity_id = 5",
        "DELETE FROM hrx_ent_cell",
        "INSERT INTO hrx_ent_cell VALUES (1101, 2), (1102, 3), (1021, 4), (1031, 5)",
        "DELETE FROM hrx_cfg_cell_head",
        "INSERT INTO hrx_cfg_cell_head SELECT system_id, ecp, cell, cell_instance_id,"
        " 'PP' || cell_instance_id, 100 + cell FROM vt_keys",
        "DELETE FROM hrx_cfg_vlaf_tg",
        "INSERT INTO hrx_cfg_vlaf_tg SELECT system_id, ecp, cell, vlaf, 'A' || instance_id,"
        " 'T' || instance_id, 'P' || instance_id, 'H' || instance_id, 'R' || instance_id"
        " FROM vt_lafs",
        "DELETE FROM hrx_cfg_vlaf_antenna",
        "INSERT INTO hrx_cfg_vlaf_antenna SELECT system_id, ecp, cell, vlaf, cell_instance_id,"
        " 1.5 * antenna, ant_instance_id, antenna FROM vt_lafs",
        "DELETE FROM hrx_cfg_location",
        "INSERT INTO hrx_cfg_location SELECT system_id, ecp, cell, NULL, 10 * cell, -33.5,"
        " -97.25, NULL FROM vt_keys",
        "INSERT INTO hrx_cfg_location SELECT system_id, ecp, cell, antenna, 20, 40.25, 122.4194,"
        " 2.5 FROM vt_lafs",
        "DELETE FROM hrx_cfg_data_collection",
        "INSERT INTO hrx_cfg_data_collection VALUES (1, 10, '2004-03-01 06:00:00'),"
        " (1, 10, '2004-02-01 06:00:00'), (1, 2, '2004-03-02 07:30:00'),"
        " (2, 3, '2004-03-03 08:15:00')",
        // Inverse entries naming cell 1 as neighbour cell with SG 3 (LAF 110111), SG 2
        // (LAF 102121) or another SG, from cells of several ECPs.
        "DELETE FROM hrx_cfg_inv_nbr",
        "INSERT INTO hrx_cfg_inv_nbr VALUES"
        " (1, 1, 10, 2, 1, 0, 1, 1, '2', 3, 0, 'y', 4, 5, 6, NULL, NULL, NULL),"
        " (2, 1, 2, 1, 1, 0, 2, 1, '3', 3, 1, 'n', 7, 8, 9, '12', '10', '1'),"
        " (3, 1, 2, 2, 1, 0, 3, 1, '2', 3, 2, 'y', 1, 1, 1, NULL, NULL, NULL),"
        " (4, 1, 10, 2, 2, 1, 4, 1, '4', 3, 3, 'y', 2, 2, 2, NULL, NULL, NULL),"
        " (5, 1, 10, 2, 1, 0, 5, 1, '2', 1, 4, 'y', 3, 3, 3, NULL, NULL, NULL),"
        " (6, 1, 10, 1, 1, 0, 6, 2, '2', 3, 5, 'y', 4, 4, 4, NULL, NULL, NULL),"
        " (7, 1, 10, 1, 2, 0, 7, 1, '6', 2, 6, 'n', 5, 5, 5, '12', '2', '1')",
        // CDMA entries naming cell 1, antenna face 1 or 2.
        "DELETE FROM hrx_cfg_cdma_inv_nbr",
        "INSERT INTO hrx_cfg_cdma_inv_nbr VALUES"
        " (1, 10, 2, 1, 0, 1, 1, 3, 'y', 'n', 'y', 1, NULL, NULL, NULL),"
        " (1, 10, 2, 2, 0, 1, 1, NULL, 'n', 'n', 'y', 1, NULL, NULL, NULL),"
        " (1, 10, 2, 2, 1, 1, 1, 1, 'n', 'y', 'y', 0, NULL, NULL, NULL),"
        " (1, 2, 1, 1, 0, 1, 1, 3, 'y', 'y', 'n', 1, 12, 10, 1),"
        " (1, 2, 2, 1, 0, 1, 1, 3, 'y', 'y', 'n', 1, NULL, NULL, NULL),"
        " (2, 3, 2, 1, 0, 1, 2, 3, 'y', 'y', 'n', 1, NULL, NULL, NULL),"
        " (1, 10, 1, 2, 0, 1, 2, 2, 'n', 'n', 'n', 2, 13, 2, 1),"
        " (1, 10, 1, 1, 0, 2, 1, 3, 'n', 'n', 'n', 2, NULL, NULL, NULL)",
    };
}

std::vector<std::string> lafChannelSql() {
    return {
        "DELETE FROM hrx_cfg_chanset_plan",
        "INSERT INTO hrx_cfg_chanset_plan VALUES (1, 'Plan A'), (2, 'Plan B')",
        "DELETE FROM hrx_cfg_chanset",
        "INSERT INTO hrx_cfg_chanset VALUES (1, 1, 'A', '800'), (1, 2, 'B', '800'),"
        " (1, 3, 'C', '1900'), (2, 1, 'Z', '800')",
        "DELETE FROM hrx_cfg_chanset_chan",
        "INSERT INTO hrx_cfg_chanset_chan VALUES (1, 1, 200), (1, 1, 221), (1, 1, 242),"
        " (1, 2, 300), (1, 2, 321), (1, 3, 201), (1, 3, 400), (1, 3, 421), (2, 1, 200)",
        // vlaf, vrg, vrno, channel, sat, dvcc, transmit antenna, type, code, status, mpc.
        "DELETE FROM hrx_cfg_laf_radio",
        "INSERT INTO hrx_cfg_laf_radio SELECT l.instance_id, l.system_id, l.ecp, l.cell,"
        " l.antenna, l.vlaf, r.vrg, r.vrno, r.chan, r.sat, r.dvcc, r.tr, r.type, r.code,"
        " r.stat, r.mpc FROM vt_lafs l JOIN (VALUES"
        " (110111, 1, 1, 200, 1, 11, 1, 'amps', 'a', 'e', 3),"
        " (110111, 1, 2, 221, 2, 12, 1, 'tdma', 'd', 'e', 4),"
        " (110111, 2, 3, 300, 0, 13, 2, 'AMPS', 'a', 'g', 5),"
        " (110221, 1, 1, 200, 2, 21, 2, 'tdma', 'd', 'e', 6),"
        " (110221, 1, 2, 500, 1, 22, 2, 'amps', 'a', 'e', 7),"
        " (103111, 1, 1, 200, 1, 31, 1, 'amps', 'a', 'e', 8),"
        " (102121, 1, 1, 201, 3, 41, 2, 'amps', 'A', 'e', 9),"
        " (102121, 1, 2, 400, 0, 42, 1, 'tdma', 'd', 'e', 10),"
        " (102121, 2, 3, 321, 0, 43, 2, 'tdma', '', 'u', 11))"
        " r(laf, vrg, vrno, chan, sat, dvcc, tr, type, code, stat, mpc) ON r.laf = l.instance_id",
        "DELETE FROM hrx_cfg_ctm_info",
        "INSERT INTO hrx_cfg_ctm_info VALUES (1, 10, 1, 1, 1, 0, 0, 'y'),"
        " (1, 10, 1, 1, 1, 1, 0, 'n'), (1, 10, 1, 1, 2, 0, 0, 'n'), (1, 10, 2, 1, 1, 0, 0, 'y'),"
        " (2, 3, 1, 1, 1, 0, 0, 'n'), (1, 2, 1, 1, 1, 0, 0, 'y'), (1, 2, 1, 1, 2, 0, 0, 'n'),"
        " (1, 2, 1, 2, 3, 0, 0, 'y')",
    };
}

void runLafReport(HarnexConfigReport& report, ReportDataManager& dm,
                  XMLQueryInterface& connection, HarnexReportInfo& info, int lafInstance,
                  int series) {
    info.setActiveInstance(lafInstance, series);
    dm.transactionStart();
    try {
        TransactionQuery transaction(connection, 0);
        report.configure(info);
        report.generate();
        HarnexSteeringData steering;
        report.populateSteeringData(steering);
        const int handle = dm.openDataStream("SteeringFile");
        std::ostream& os = dm.stream(handle);
        steering.write(os);
        os.flush();
        transaction.commit();
    } catch (...) {
        dm.transactionStop();
        throw;
    }
    dm.transactionStop();
}

}  // namespace tvtest
