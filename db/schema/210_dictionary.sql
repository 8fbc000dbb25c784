-- The data dictionary's tables, with the columns that the report definitions read: each
-- field belongs to one entity, and has a name in each name set (namespace 0 is the default
-- set).
CREATE TABLE IF NOT EXISTS cvd_field_def (
    field_id  integer PRIMARY KEY,
    entity_id integer
);

CREATE TABLE IF NOT EXISTS cvd_dict_name (
    field_id     integer NOT NULL REFERENCES cvd_field_def (field_id),
    namespace_id integer NOT NULL DEFAULT 0,
    name         varchar(255),
    PRIMARY KEY (field_id, namespace_id)
);

-- Entities and their trees: an entity has a parent per context; the reporting context is the
-- one whose context_use is 'R'.
CREATE TABLE IF NOT EXISTS cvn_entity (
    entity_id   integer PRIMARY KEY,
    entity_name varchar(255) NOT NULL
);

CREATE TABLE IF NOT EXISTS cvn_context (
    context_id  integer PRIMARY KEY,
    context_use char(1)
);

CREATE TABLE IF NOT EXISTS cvn_entity_context (
    context_id       integer NOT NULL,
    entity_id        integer NOT NULL,
    parent_entity_id integer,
    PRIMARY KEY (context_id, entity_id)
);

-- Where a field is stored: the column of a table group's package table.
CREATE TABLE IF NOT EXISTS cvd_table_group (
    table_id        integer PRIMARY KEY,
    table_base_name varchar(128) NOT NULL
);

CREATE TABLE IF NOT EXISTS cvd_col_def (
    field_id integer NOT NULL,
    table_id integer NOT NULL,
    col_name varchar(128) NOT NULL,
    PRIMARY KEY (field_id, table_id)
);

-- The dictionary field an external-data-source column feeds.
CREATE TABLE IF NOT EXISTS cvd_eds_def (
    col_id   integer NOT NULL,
    field_id integer NOT NULL,
    PRIMARY KEY (col_id, field_id)
);

-- The columns of contexts and fields that the user-defined counters read.
ALTER TABLE cvn_context ADD COLUMN IF NOT EXISTS context_name varchar(255);
ALTER TABLE cvd_field_def ADD COLUMN IF NOT EXISTS field_aggregator char(1);
ALTER TABLE cvd_field_def ADD COLUMN IF NOT EXISTS field_emits_aggregator char(1);
ALTER TABLE cvd_dict_name ADD COLUMN IF NOT EXISTS report_header varchar(255);
ALTER TABLE cvd_dict_name ADD COLUMN IF NOT EXISTS report_header2 varchar(255);

-- The grade-of-service types a report definition names by its GOS_ID setting; the
-- description is the report's grade-of-service label.
CREATE TABLE IF NOT EXISTS cvd_gos_type (
    gos_id      integer PRIMARY KEY,
    description varchar(255) NOT NULL
);
