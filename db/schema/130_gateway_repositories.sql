-- Gateway repositories. A database repository calls rg_common.initialize() on its connection
-- before every load; later schema files give it its body (the per-connection work tables).
CREATE SCHEMA IF NOT EXISTS rg_common;

CREATE OR REPLACE FUNCTION rg_common.initialize() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    NULL;
END
$$;

-- External-data-source documents: a document fills one gateway package from delimited files
-- ('A') or from a table of an ODBC source ('O'). Its columns feed dictionary fields
-- (cvd_eds_def), name the instance through primary key columns (eds_primarykey, each mapped
-- to a dictionary field and so to a package table's key column) and may carry the time
-- stamp. Column positions count from 1.
CREATE TABLE IF NOT EXISTS eds_document (
    id             integer PRIMARY KEY,
    name           varchar(255) NOT NULL,
    entity_id      integer,
    eds_type       char(1) NOT NULL CHECK (eds_type IN ('A', 'O')),
    is_time_series char(1) NOT NULL DEFAULT 'N' CHECK (is_time_series IN ('Y', 'N')),
    frequency_id   integer
);

CREATE TABLE IF NOT EXISTS eds_column (
    eds_id       integer NOT NULL REFERENCES eds_document (id) ON DELETE CASCADE,
    col_id       integer PRIMARY KEY,
    col_name     varchar(255) NOT NULL,
    col_position integer NOT NULL CHECK (col_position >= 1),
    is_timestamp char(1) NOT NULL DEFAULT 'N' CHECK (is_timestamp IN ('Y', 'N'))
);

CREATE TABLE IF NOT EXISTS eds_primarykey (
    col_id   integer NOT NULL REFERENCES eds_column (col_id) ON DELETE CASCADE,
    field_id integer NOT NULL,
    ordinal  integer NOT NULL,
    PRIMARY KEY (col_id, field_id)
);

CREATE TABLE IF NOT EXISTS eds_ascii_doc (
    eds_id    integer PRIMARY KEY REFERENCES eds_document (id) ON DELETE CASCADE,
    filename  varchar(1024) NOT NULL,
    separator varchar(4)
);

CREATE OR REPLACE VIEW eds_ascii_doc_v AS
SELECT d.id, d.name, a.filename, a.separator, d.frequency_id
FROM eds_document d JOIN eds_ascii_doc a ON a.eds_id = d.id
WHERE d.eds_type = 'A';

-- ODBC documents: the source table and how to reach its data source. db_server is the ODBC
-- data source name; an empty db_password means the data source's own credentials (the
-- service account's odbc.ini), the recommended set-up. A password held here is in the clear,
-- so neither the table nor its view is readable by PUBLIC: only the system's own role.
CREATE TABLE IF NOT EXISTS eds_odbc_doc (
    eds_id      integer PRIMARY KEY REFERENCES eds_document (id) ON DELETE CASCADE,
    table_name  varchar(255) NOT NULL,
    db_server   varchar(255) NOT NULL,
    db_userid   varchar(255),
    db_password varchar(255),
    db_database varchar(255)
);

CREATE OR REPLACE VIEW eds_odbc_doc_v AS
SELECT d.id, d.name, o.table_name, o.db_server, o.db_userid, o.db_password, o.db_database,
       d.frequency_id
FROM eds_document d JOIN eds_odbc_doc o ON o.eds_id = d.id
WHERE d.eds_type = 'O';

REVOKE ALL ON eds_odbc_doc, eds_odbc_doc_v FROM PUBLIC;
