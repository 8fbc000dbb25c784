-- The dictionary rows of the sample's counters: context 1 'R' (Traffic), entity 10 Cell,
-- the stored counters CALLS (101) and DROPS (102) of the table cvd_cell_15 (table 100,
-- frequency 3: 15 minutes) and the calculation DropRate (103, DROPS / CALLS). Run in the
-- run database; leaves rows that exist.
INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (1, 'Traffic', 'R')
    ON CONFLICT DO NOTHING;
INSERT INTO cvn_entity (entity_id, entity_name) VALUES (10, 'Cell') ON CONFLICT DO NOTHING;
INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id)
    SELECT 10, 1, NULL WHERE NOT EXISTS (SELECT 1 FROM cvn_entity_context WHERE entity_id = 10 AND context_id = 1);
-- DropRate emits no aggregation of its own ('U'): a summary of it is the rate of the summed
-- counters, not the sum of the cells' rates. A run database made with 'S' is mended.
INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type, datatype)
    VALUES (101, 10, 'S', 'S', 'C', 1), (102, 10, 'S', 'S', 'C', 1), (103, 10, 'S', 'U', 'C', 2)
    ON CONFLICT DO NOTHING;
UPDATE cvd_field_def SET field_emits_aggregator = 'U' WHERE field_id = 103 AND field_emits_aggregator = 'S';
INSERT INTO cvd_dict_name (field_id, namespace_id, name)
    SELECT * FROM (VALUES (101, 0, 'CALLS'), (102, 0, 'DROPS'), (103, 0, 'DropRate')) v (f, n, name)
    WHERE NOT EXISTS (SELECT 1 FROM cvd_dict_name WHERE field_id = v.f);
-- The two heading lines a report shows over each counter's column (also in a run database
-- made without them).
UPDATE cvd_dict_name n SET report_header = v.h1, report_header2 = v.h2
  FROM (VALUES (101, 'CALLS', 'call attempts'), (102, 'DROPS', 'dropped calls'),
               (103, 'DropRate', 'drops per call')) v (f, h1, h2)
 WHERE n.field_id = v.f AND n.namespace_id = 0 AND n.report_header IS NULL;
INSERT INTO cvd_calc_def SELECT 103, 'DROPS / CALLS' WHERE NOT EXISTS (SELECT 1 FROM cvd_calc_def WHERE field_id = 103);
-- The cell's table holds one row per cell and period: a time series (a report joins it by
-- instance and period). A run database made with the row as not a time series is mended.
INSERT INTO cvd_dict_table VALUES (100, 10, 'cvd_cell_15', 0, NULL, 'Y') ON CONFLICT DO NOTHING;
UPDATE cvd_dict_table SET is_time_series = 'Y' WHERE table_id = 100 AND is_time_series <> 'Y';
INSERT INTO cv_file_table_map SELECT 100, 7 WHERE NOT EXISTS (SELECT 1 FROM cv_file_table_map WHERE table_id = 100);
INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id)
    SELECT 100, 'cvd_cell', 3 WHERE NOT EXISTS (SELECT 1 FROM cvd_table_group WHERE table_id = 100);
INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (3, '15', 900) ON CONFLICT DO NOTHING;
INSERT INTO cvd_col_def (field_id, table_id, col_name)
    SELECT * FROM (VALUES (101, 100, 'calls'), (102, 100, 'drops')) v (f, t, c)
    WHERE NOT EXISTS (SELECT 1 FROM cvd_col_def WHERE field_id = v.f);
INSERT INTO cv_scenario.current_context SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM cv_scenario.current_context);
-- The cell's key for the daily aggregation (field 104 CELL_ID, column cell_id of cvd_cell_15).
INSERT INTO cvd_field_def (field_id, entity_id, datatype) VALUES (104, 10, 3) ON CONFLICT DO NOTHING;
INSERT INTO cvd_dict_name (field_id, namespace_id, name)
    SELECT 104, 0, 'CELL_ID' WHERE NOT EXISTS (SELECT 1 FROM cvd_dict_name WHERE field_id = 104);
INSERT INTO cvd_col_def (field_id, table_id, col_name)
    SELECT 104, 100, 'cell_id' WHERE NOT EXISTS (SELECT 1 FROM cvd_col_def WHERE field_id = 104);
-- What a report run over the cell needs: NUMHOURS (105), a stored function of the entity
-- (the hours per period), and rg_reap (106), a system calculation.
INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type, datatype)
    VALUES (105, 10, 'A', 'A', 'S', 2), (106, 10, 'S', 'S', 'E', 2) ON CONFLICT DO NOTHING;
INSERT INTO cvd_dict_function SELECT 105, 'count(*)', 'H'
    WHERE NOT EXISTS (SELECT 1 FROM cvd_dict_function WHERE field_id = 105);
INSERT INTO cvd_calc_def SELECT 106, 'CALLS' WHERE NOT EXISTS (SELECT 1 FROM cvd_calc_def WHERE field_id = 106);
INSERT INTO cvd_dict_name (field_id, namespace_id, name)
    SELECT * FROM (VALUES (105, 0, 'NUMHOURS'), (106, 0, 'rg_reap')) v (f, n, name)
    WHERE NOT EXISTS (SELECT 1 FROM cvd_dict_name WHERE field_id = v.f);
