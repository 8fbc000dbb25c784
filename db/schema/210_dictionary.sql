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
