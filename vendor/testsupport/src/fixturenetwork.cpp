#include "vendortestsupport/fixturenetwork.h"

namespace tvtest {

std::vector<std::string> fixtureNetworkSql() {
    return {
        "DELETE FROM pm_scenario_instance",
        "DELETE FROM cvn_instance_context",
        "DELETE FROM cvn_instance",
        "DELETE FROM cvn_entity_context",
        "DELETE FROM cvn_context",
        "DELETE FROM cvn_entity",
        "INSERT INTO cvn_entity VALUES (1, 'System'), (2, 'ECP'), (3, 'Cell'), (4, 'Antenna')",
        "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'C')",
        "INSERT INTO cvn_entity_context VALUES (1, 1, NULL), (1, 2, 1), (1, 3, 2), (1, 4, 3)",
        "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
        " fullkey, localkey) VALUES (100, 1, 1, NULL, '1', '1'), (200, 1, 1, NULL, '2', '2'),"
        " (110, 1, 2, 100, '1-10', '10'), (102, 1, 2, 100, '1-2', '2'),"
        " (103, 1, 2, 200, '2-3', '3')",
        "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
        " fullkey, localkey) SELECT e.instance_id * 10 + n, 1, 3, e.instance_id,"
        " e.fullkey || '-' || n, n::text FROM cvn_instance_context e, generate_series(1, 2) n"
        " WHERE e.entity_id = 2",
        "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
        " fullkey, localkey) SELECT c.instance_id * 10 + n, 1, 4, c.instance_id,"
        " c.fullkey || '-' || n, n::text FROM cvn_instance_context c, generate_series(1, 2) n"
        " WHERE c.entity_id = 3",
        "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label)"
        " SELECT instance_id, entity_id, CASE entity_id WHEN 1 THEN 'Sys ' WHEN 2 THEN 'ECP '"
        " WHEN 3 THEN 'Cell ' ELSE 'Ant ' END || substr(fullkey, strpos(fullkey, '-') + 1),"
        " 'L' || instance_id FROM cvn_instance_context",
        "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES"
        " (1, 1, 100), (1, 1, 200), (2, 2, 110), (3, 2, 103), (4, 1, 100)",
        "DELETE FROM hrx_cfg_ecp_load",
        "INSERT INTO hrx_cfg_ecp_load VALUES (102, '2004-03-01 06:00:00'),"
        " (102, '2004-02-01 06:00:00'), (103, '2004-03-02 07:30:00')",
        // The keys of each cell and antenna: system, ECP and cell local numbers.
        "CREATE OR REPLACE VIEW vt_keys AS SELECT c.instance_id AS cell_instance_id,"
        " s.localkey::int AS system_id, e.localkey::int AS ecp, c.localkey::int AS cell"
        " FROM cvn_instance_context c JOIN cvn_instance_context e ON e.instance_id ="
        " c.parentinstance_id JOIN cvn_instance_context s ON s.instance_id = e.parentinstance_id"
        " WHERE c.entity_id = 3",
        "CREATE OR REPLACE VIEW vt_antennas AS SELECT k.*, a.instance_id, a.localkey::int AS"
        " antenna FROM vt_keys k JOIN cvn_instance_context a ON a.parentinstance_id ="
        " k.cell_instance_id",
        "DELETE FROM hrx_cfg_dcs_generic",
        "INSERT INTO hrx_cfg_dcs_generic SELECT system_id, ecp, cell, cell_instance_id, 'G' ||"
        " cell, 'T' || ecp, 'a', 'b', 'c', 'd', 'e', 'f', 'e', ecp * 100 + cell FROM vt_keys",
        "DELETE FROM hrx_cfg_fgdiff",
        "INSERT INTO hrx_cfg_fgdiff SELECT system_id, ecp, cell, cell_instance_id, cell * 3,"
        " cell * 1.5 FROM vt_keys",
        "DELETE FROM hrx_cfg_lmt_microcell",
        "INSERT INTO hrx_cfg_lmt_microcell SELECT system_id, ecp, cell, cell_instance_id, 1,"
        " 'e', 'n', 2, 6, 900, -33.5, 151.25 FROM vt_keys",
        "DELETE FROM hrx_cfg_setup_channel",
        "INSERT INTO hrx_cfg_setup_channel SELECT system_id, ecp, cell, antenna,"
        " cell_instance_id, instance_id, antenna, 300 + cell, 400 + antenna, '0' || antenna"
        " FROM vt_antennas",
        "DELETE FROM hrx_cfg_maho_settings",
        "INSERT INTO hrx_cfg_maho_settings SELECT system_id, ecp, cell, antenna, 0,"
        " cell_instance_id, instance_id, g, g, g, g, g, g, g, g, g, g, g, g, g, g, g, g, g, g,"
        " g, g, g, g, g, g, g, g FROM (SELECT *, antenna + cell AS g FROM vt_antennas) x",
        "DELETE FROM hrx_cfg_neighbor_timer",
        "INSERT INTO hrx_cfg_neighbor_timer SELECT system_id, ecp, cell, antenna, 1,"
        " cell_instance_id, instance_id, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 FROM vt_antennas",
        "DELETE FROM hrx_cfg_threshold",
        "INSERT INTO hrx_cfg_threshold SELECT system_id, ecp, cell, antenna, 0,"
        " cell_instance_id, instance_id, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t,"
        " t, t, t, t, t, t, t, t, t, t FROM (SELECT *, 60 + antenna AS t FROM vt_antennas) x",
        "DELETE FROM hrx_cfg_neighbor_list",
        "INSERT INTO hrx_cfg_neighbor_list SELECT system_id, ecp, cell, antenna, 0,"
        " cell_instance_id, instance_id, 1, cell, CASE antenna WHEN 1 THEN '5' ELSE '7F' END,"
        " 0, 1, 'y', 3, 4, 5, 6, ecp, system_id FROM vt_antennas",
    };
}

}  // namespace tvtest
