-- The data dictionary's tables, with the columns that the report definitions read: each
-- field belongs to one entity, and has a name in each name set (namespace 0 is the default
-- set).
CREATE TABLE cvd_field_def (
    field_id  integer PRIMARY KEY,
    entity_id integer
);

CREATE TABLE cvd_dict_name (
    field_id     integer NOT NULL REFERENCES cvd_field_def (field_id),
    namespace_id integer NOT NULL DEFAULT 0,
    name         varchar(255),
    PRIMARY KEY (field_id, namespace_id)
);

-- The contexts of the dictionary (use 'R' traffic, 'U' user-defined reports), the entities
-- and their place in each context, and the field columns the user-defined counters read.
CREATE TABLE cvn_context (
    context_id   integer PRIMARY KEY,
    context_name varchar(255),
    context_use  char(1)
);

CREATE TABLE cvn_entity (
    entity_id   integer PRIMARY KEY,
    entity_name varchar(255) NOT NULL
);

CREATE TABLE cvn_entity_context (
    entity_id        integer NOT NULL REFERENCES cvn_entity (entity_id),
    context_id       integer NOT NULL REFERENCES cvn_context (context_id),
    parent_entity_id integer,
    PRIMARY KEY (entity_id, context_id)
);

ALTER TABLE cvd_field_def ADD COLUMN field_aggregator char(1);
ALTER TABLE cvd_field_def ADD COLUMN field_emits_aggregator char(1);
ALTER TABLE cvd_dict_name ADD COLUMN report_header varchar(255);
ALTER TABLE cvd_dict_name ADD COLUMN report_header2 varchar(255);
