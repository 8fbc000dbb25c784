-- Export and import between enterprise servers: the remote servers, the server groups an
-- export is published to (members in seq order), and the temporary import tables that the
-- bulk inserts of an export fill on each receiving server.
CREATE TABLE IF NOT EXISTS ea_remote_server (
    id integer PRIMARY KEY,
    hostname varchar(256),
    portnumber varchar(32),
    username varchar(128),
    scenarioid integer,
    timeout integer,
    rpttimeout integer,
    noofattempts integer
);

CREATE TABLE IF NOT EXISTS ea_server_group (
    id integer PRIMARY KEY,
    name varchar(256) NOT NULL
);

CREATE TABLE IF NOT EXISTS ea_server_group_member (
    group_id integer NOT NULL REFERENCES ea_server_group (id) ON DELETE CASCADE,
    remote_server_id integer NOT NULL REFERENCES ea_remote_server (id) ON DELETE CASCADE,
    seq integer NOT NULL,
    PRIMARY KEY (group_id, remote_server_id)
);

CREATE TABLE IF NOT EXISTS exp_dest_tmp (
    id varchar(64),
    p_id varchar(64),
    table_name varchar(128),
    data text
);

CREATE TABLE IF NOT EXISTS exp_def_tmp (
    table_name varchar(128),
    column_name varchar(128),
    ordinal integer
);

-- The path of a report: its folder path, "/" and its name; empty when the report is gone.
CREATE SCHEMA IF NOT EXISTS EA_EXP;

CREATE OR REPLACE FUNCTION EA_EXP.get_report_path_by_id(p_report integer) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT coalesce((SELECT coalesce(cv_client.get_folder_path(r.folderId) || '/', '') || r.Name
                       FROM PM_Report r
                      WHERE r.Id = p_report), '')
$$;

-- The id of the report at a path (its folder path, "/" and its name); NULL when none is
-- there. The user is the importing user (every report is visible to it here).
CREATE SCHEMA IF NOT EXISTS EA_IMP;

CREATE OR REPLACE FUNCTION EA_IMP.get_report_id_by_path(p_user text, p_path text) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT min(r.Id) FROM PM_Report r
     WHERE coalesce(cv_client.get_folder_path(r.folderId) || '/', '') || r.Name = p_path
$$;
-- The name of a remote server in messages and the display text of its user.
ALTER TABLE ea_remote_server ADD COLUMN IF NOT EXISTS name varchar(256);
ALTER TABLE ea_remote_server ADD COLUMN IF NOT EXISTS userdesc varchar(256);

-- What a server offers to a dictionary import: its modules, and the common entities and
-- fields that its own entities and fields stand for.
CREATE TABLE IF NOT EXISTS cv_server_module (
    module_name      varchar(255) NOT NULL,
    module_prefix    varchar(64),
    module_icon      varchar(255),
    version_name     varchar(255),
    version_prefix   varchar(64),
    version_number   varchar(64),
    root_entity_name varchar(255)
);

CREATE TABLE IF NOT EXISTS cv_entity_equivalences (
    common_entity_name varchar(255) NOT NULL,
    common_parent_name varchar(255),
    local_entity_name  varchar(255)
);

CREATE TABLE IF NOT EXISTS cv_field_equivalences (
    common_entity_name    varchar(255) NOT NULL,
    common_field_name     varchar(255) NOT NULL,
    common_field_header   varchar(255),
    common_field_header2  varchar(255),
    common_field_desc     varchar(4000),
    common_field_datatype integer,
    common_datasource     varchar(255),
    common_field_access   char(1),
    common_field_aggregator char(1),
    common_tech_types     varchar(64),
    local_entity_name     varchar(255),
    local_field_name      varchar(255)
);

-- Ends a tree walk that met a row already on its path: the walk's WHERE calls it for the
-- cyclic row, so the statement fails instead of running for ever.
CREATE OR REPLACE FUNCTION cv_connect_by_loop() RETURNS boolean
    LANGUAGE plpgsql AS
$$ BEGIN RAISE EXCEPTION 'CONNECT BY loop in user data'; END $$;
