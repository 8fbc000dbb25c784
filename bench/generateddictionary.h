// A generated traffic dictionary for the dictionary benchmarks: 50 entities, 20,000 stored
// counters (f<g> on entity 1 + g % 50, in table E<n>_TAB), 2,000 system calculations (calc<g>
// adds two counters of its entity) and 200 UDCs.
#pragma once

namespace benchdict {

inline const char* const kDictionary =
    "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (1, 'Traffic', 'R');"
    "INSERT INTO cvn_entity (entity_id, entity_name) SELECT g, 'E' || g FROM generate_series(1, 50) g;"
    "INSERT INTO cvn_entity_context (entity_id, context_id) SELECT g, 1 FROM generate_series(1, 50) g;"
    "INSERT INTO cvd_dict_table SELECT g, g, 'E' || g || '_TAB', 0, NULL, 'N' FROM generate_series(1, 50) g;"
    "INSERT INTO cv_file_table_map SELECT g, 7 FROM generate_series(1, 50) g;"
    "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id)"
    " SELECT g, 'E' || g, 3 FROM generate_series(1, 50) g;"
    // Counter f<g> lies on entity 1 + g % 50.
    "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type, datatype)"
    " SELECT 100000 + g, 1 + g % 50, 'S', 'S', 'C', 1 FROM generate_series(0, 19999) g;"
    "INSERT INTO cvd_dict_name (field_id, namespace_id, name)"
    " SELECT 100000 + g, 0, 'f' || g FROM generate_series(0, 19999) g;"
    "INSERT INTO cvd_col_def (field_id, table_id, col_name) SELECT 100000 + g, 1 + g % 50, 'c' || g"
    " FROM generate_series(0, 19999) g;"
    // Calculation calc<g> on entity 1 + g % 50 adds two counters of its entity.
    "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type, datatype)"
    " SELECT 200000 + g, 1 + g % 50, 'S', 'S', 'E', 2 FROM generate_series(0, 1999) g;"
    "INSERT INTO cvd_dict_name (field_id, namespace_id, name)"
    " SELECT 200000 + g, 0, 'calc' || g FROM generate_series(0, 1999) g;"
    "INSERT INTO cvd_calc_def SELECT 200000 + g, 'f' || g || ' + f' || (g + 50) FROM generate_series(0, 1999) g;"
    // UDC udc<g> on entity 1 + g % 50 doubles a counter and adds a calculation of its entity.
    "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type)"
    " SELECT 300000 + g, 1 + g % 50, 'S', 'U', 'U' FROM generate_series(0, 199) g;"
    "INSERT INTO cvd_dict_name (field_id, namespace_id, name)"
    " SELECT 300000 + g, 0, 'udc' || g FROM generate_series(0, 199) g;"
    "INSERT INTO cvd_udc_def SELECT 300000 + g, 1 + g % 50, 'N',"
    " '[E' || (1 + g % 50) || ']![f' || g || '] * 2 + [E' || (1 + g % 50) || ']![calc' || g || ']', NULL, NULL, 'N'"
    " FROM generate_series(0, 199) g;";

}  // namespace benchdict
