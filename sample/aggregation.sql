-- The sample's daily aggregation: task 1 runs the definition file cellday.xml (sample/) over
-- the entity Cell (10) with an interval of one day, loaded in blocks of six hours. Run in the
-- run database after dictionary.sql; leaves rows that exist.
INSERT INTO ag_def_snap (task_id, entity_id, name, filename, interval, ruleset_id, load_filter_value)
    VALUES (1, 10, 'cellday', 'cellday.xml', 86400, 0, '') ON CONFLICT DO NOTHING;
INSERT INTO ag_loader_control (entity_id, load_filter_attr, interval, orderby)
    VALUES (10, '', 21600, '') ON CONFLICT DO NOTHING;
