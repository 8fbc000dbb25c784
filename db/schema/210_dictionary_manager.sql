-- What the dictionary manager reads to build the traffic and user-defined-report
-- dictionaries: entity naming columns, entity instances, the tables fields are stored in
-- with their file types, partitioning and frequencies, SQL functions, field types and
-- data types, calculation sources and the external-data columns of fields.

ALTER TABLE cvn_entity ADD COLUMN IF NOT EXISTS defaultNameExpr varchar(4000);
ALTER TABLE cvn_entity ADD COLUMN IF NOT EXISTS fdn_attr varchar(255);
ALTER TABLE cvn_entity ADD COLUMN IF NOT EXISTS reportNameExpr varchar(4000);
ALTER TABLE cvn_entity ADD COLUMN IF NOT EXISTS reportNameHeader varchar(255);
ALTER TABLE cvn_entity ADD COLUMN IF NOT EXISTS baseEntityId integer;

-- The network's instances per context: a tree through parentinstance_id (null at the top).
CREATE TABLE IF NOT EXISTS cvn_instance_context (
    instance_id       integer PRIMARY KEY,
    context_id        integer NOT NULL,
    entity_id         integer NOT NULL,
    parentinstance_id integer,
    fullkey           varchar(4000),
    localkey          varchar(4000)
);
CREATE INDEX IF NOT EXISTS cvn_instance_context_entity ON cvn_instance_context (entity_id);
-- Report statements walk the tree downwards, from a parent to its children.
CREATE INDEX IF NOT EXISTS cvn_instance_context_parent ON cvn_instance_context (parentinstance_id);

-- Each instance's entity, name and label, as reports show them.
CREATE TABLE IF NOT EXISTS cvn_instance (
    instance_id   integer PRIMARY KEY,
    entity_id     integer NOT NULL,
    instance_name varchar(4000),
    label         varchar(4000)
);
CREATE INDEX IF NOT EXISTS cvn_instance_entity ON cvn_instance (entity_id);
-- 'y' marks an instance that only holds a place in the network model.
ALTER TABLE cvn_instance ADD COLUMN IF NOT EXISTS placehldr char(1);

-- The package tables of an entity, one per summary (0: the raw data).
CREATE TABLE IF NOT EXISTS cvd_dict_table (
    table_id       integer PRIMARY KEY,
    entity_id      integer NOT NULL,
    table_name     varchar(128) NOT NULL,
    summary_id     integer NOT NULL DEFAULT 0,
    summary_col    varchar(128),
    is_time_series char(1) NOT NULL DEFAULT 'N' CHECK (is_time_series IN ('Y', 'N'))
);

-- The file type whose loads fill a table.
CREATE TABLE IF NOT EXISTS cv_file_table_map (
    table_id     integer NOT NULL,
    file_type_id integer NOT NULL,
    PRIMARY KEY (table_id, file_type_id)
);

ALTER TABLE cvd_table_group ADD COLUMN IF NOT EXISTS frequency_id integer;

-- Tables read through a view over their partitions.
CREATE TABLE IF NOT EXISTS part_tables (
    part_table_id integer PRIMARY KEY,
    table_name    varchar(128) NOT NULL
);

-- Fields computed by an SQL function, one function per frequency letter.
CREATE TABLE IF NOT EXISTS cvd_dict_function (
    field_id    integer NOT NULL,
    sqlFunction varchar(4000) NOT NULL,
    frequency   char(1) NOT NULL,
    PRIMARY KEY (field_id, frequency)
);

-- The data types of fields, by the names the dictionary knows.
CREATE TABLE IF NOT EXISTS rg_datatype (
    datatype integer PRIMARY KEY,
    name     varchar(32) NOT NULL
);
INSERT INTO rg_datatype (datatype, name)
VALUES (1, 'INT'), (2, 'DOUBLE'), (3, 'STRING'), (4, 'DATE'), (5, 'TIME')
ON CONFLICT (datatype) DO NOTHING;

-- Field kind: 'S' stored function, 'F' table function, 'C' calculation, 'X' external data,
-- 'E' and 'U' not part of the dictionary, anything else a stored counter.
ALTER TABLE cvd_field_def ADD COLUMN IF NOT EXISTS field_type char(1);
ALTER TABLE cvd_field_def ADD COLUMN IF NOT EXISTS datatype integer;

-- The expression of a system calculation.
CREATE TABLE IF NOT EXISTS cvd_calc_def (
    field_id    integer PRIMARY KEY,
    calc_source varchar(4000)
);

ALTER TABLE cvd_eds_def ADD COLUMN IF NOT EXISTS eds_id integer;

-- A field as the dictionary reads it: its definition, its default name set and, when it is
-- stored, the table and column (one row per table). A view, so that what the translator
-- writes to cvd_field_def and cvd_dict_name is seen by the next build.
CREATE OR REPLACE VIEW cvd_dict_field AS
SELECT f.field_id,
       f.entity_id,
       n.name           AS field_name,
       f.field_aggregator,
       f.field_emits_aggregator,
       n.report_header  AS field_header,
       n.report_header2 AS field_header2,
       c.table_id,
       c.col_name       AS table_column,
       f.field_type,
       f.datatype       AS field_datatype
  FROM cvd_field_def f
  JOIN cvd_dict_name n ON n.field_id = f.field_id AND n.namespace_id = 0
  LEFT JOIN cvd_col_def c ON c.field_id = f.field_id;

-- The context of the current scenario: the one row of cv_scenario.current_context, or none.
CREATE SCHEMA IF NOT EXISTS cv_scenario;
CREATE TABLE IF NOT EXISTS cv_scenario.current_context (
    context_id integer PRIMARY KEY
);
CREATE OR REPLACE FUNCTION cv_scenario.get_context() RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT min(context_id) FROM cv_scenario.current_context
$$;
