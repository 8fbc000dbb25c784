#include "vendortestsupport/fixtureradio.h"

namespace tvtest {

std::vector<std::string> radioFixtureSql() {
    return {
        "DELETE FROM hrx_cfg_trunk_group",
        "INSERT INTO hrx_cfg_trunk_group SELECT system_id, ecp, cell, antenna, 0,"
        " cell_instance_id, instance_id, ecp * 100 + cell, 10 + antenna, 20 + antenna,"
        " 30 + antenna FROM vt_antennas",
        // Radio g of an antenna: technology and state by g, so each antenna has its own mix.
        "DELETE FROM hrx_cfg_radio",
        "INSERT INTO hrx_cfg_radio SELECT system_id, ecp, cell, cell_instance_id, instance_id,"
        " antenna * 100 + g, (ARRAY['amps', 'tdma', 'dcch'])[g % 3 + 1],"
        " (ARRAY['e', 'g', 'u', 'e'])[g % 4 + 1], g % 3, g % 2, g"
        " FROM vt_antennas, generate_series(1, 40) g WHERE g <= antenna * 2 + cell + ecp % 5",
        "DELETE FROM hrx_cfg_cell_location",
        "INSERT INTO hrx_cfg_cell_location SELECT cell_instance_id, system_id, ecp, cell,"
        " -33.5 - cell, 151.25 + ecp / 100.0, ecp + cell, 5 FROM vt_keys",
        "DELETE FROM hrx_cfg_antenna_height",
        "INSERT INTO hrx_cfg_antenna_height SELECT instance_id, cell_instance_id, antenna,"
        " 30 + antenna * 10 + cell FROM vt_antennas",
        "DELETE FROM hrx_cfg_retry_list",
        "INSERT INTO hrx_cfg_retry_list SELECT system_id, ecp, cell, cell_instance_id,"
        " 'CL' || cell, antenna, instance_id, 'AL' || antenna, 'y', 'n', g, 'C' || g, 'a'"
        " FROM vt_antennas, generate_series(1, 7) g WHERE g <= CASE antenna WHEN 1 THEN 7"
        " ELSE 2 END",
        "DELETE FROM hrx_cfg_ss_flags",
        "INSERT INTO hrx_cfg_ss_flags SELECT cell_instance_id, system_id, ecp, cell, cell % 2,"
        " 1, 0, cell, 'v' || cell, 'p', 'pd' FROM vt_keys",
        "DELETE FROM hrx_cfg_channel",
        "INSERT INTO hrx_cfg_channel SELECT system_id, ecp, cell, cell_instance_id, antenna, 0,"
        " instance_id, 1000 * ecp + 100 * cell + 10 * antenna + g, 'f', 's', 'e', 'c', 't',"
        " 'm', 'mc', 'l', antenna * 100 + g, ecp * 100 + cell, 'a', 'tr', 'tp',"
        " 'g1', 'm1', 'd1', 'a1', 'l1', 'c1', 'g2', 'm2', 'd2', 'a2', 'l2', 'c2',"
        " 'g3', 'm3', 'd3', 'a3', 'l3', 'c3', 'k9', 'tdma'"
        " FROM vt_antennas, generate_series(1, 3) g",
        "DELETE FROM hrx_cfg_chanset_plan",
        "INSERT INTO hrx_cfg_chanset_plan VALUES (1, 'Plan A'), (2, 'Plan B')",
        "DELETE FROM hrx_cfg_chanset",
        "INSERT INTO hrx_cfg_chanset VALUES (1, 1, 'A', '800'), (1, 2, 'B', '800'),"
        " (1, 3, 'C', '1900'), (2, 1, 'Z', '800')",
        "DELETE FROM hrx_cfg_antenna_chanset",
        "INSERT INTO hrx_cfg_antenna_chanset SELECT system_id, ecp, cell, cell_instance_id,"
        " antenna, 0, instance_id, p, s FROM vt_antennas, (VALUES (1, 1), (1, 2), (1, 3),"
        " (2, 1)) v(p, s) WHERE s < 3 OR antenna = 2",
        "DELETE FROM hrx_cfg_cdma_nbr_position",
        "INSERT INTO hrx_cfg_cdma_nbr_position SELECT system_id, ecp, cell, cell_instance_id, 1, l, p,"
        " ecp, 3 - cell, p FROM vt_keys, (VALUES (0, 1), (0, 2), (1, 1)) v(l, p)",
        "DELETE FROM hrx_cfg_channel_element",
        "INSERT INTO hrx_cfg_channel_element SELECT system_id, ecp, cell, cell_instance_id, b,"
        " 8 * b, 8 * b - cell, 'IS' FROM vt_keys, generate_series(1, 2) b",
        "DELETE FROM hrx_ent_cell",
        "INSERT INTO hrx_ent_cell SELECT cell_instance_id, CASE ecp WHEN 3 THEN 2 ELSE 1 END"
        " FROM vt_keys",
        "DELETE FROM hrx_cfg_dcc_mac",
        "INSERT INTO hrx_cfg_dcc_mac SELECT system_id, ecp, cell, cell_instance_id, antenna, 0,"
        " instance_id, antenna, 1, 2, 3, 4, 5, 6, 7, -1, antenna - 3, antenna + 1, 300 + cell,"
        " 400 + antenna, '0' || antenna FROM vt_antennas",
        "DELETE FROM hrx_cfg_dynpwr",
        "INSERT INTO hrx_cfg_dynpwr SELECT system_id, ecp, cell, cell_instance_id, antenna, 0,"
        " instance_id, 1, antenna::text, 2, 3, 4, 5, 6, '0', 7, 8, 9, 10, '5', 11, 12, 13,"
        " 14, 15, 'on', 16, 17 FROM vt_antennas",
    };
}

}  // namespace tvtest
