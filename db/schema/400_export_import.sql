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

-- Dictionary import: the enterprise dictionary that the importer merges each remote
-- server's modules, entities, fields, technologies, file types and equivalences into.
-- "find" functions look up by natural key, create when the last argument is 1, and answer
-- the id (NULL when absent and not creating). Populate functions replace the version's
-- earlier rows from the session tables; the equivalence functions raise for a local entity
-- or field the dictionary does not hold.
CREATE SCHEMA IF NOT EXISTS ea_dd;

CREATE TABLE IF NOT EXISTS ea_dd_servertype (
    id      serial PRIMARY KEY,
    name    text NOT NULL,
    modular text NOT NULL,
    UNIQUE (name, modular)
);

CREATE TABLE IF NOT EXISTS ea_dd_module (
    id            serial PRIMARY KEY,
    name          text NOT NULL,
    servertype_id integer REFERENCES ea_dd_servertype (id),
    prefix        text,
    is_common     char(1) NOT NULL DEFAULT 'N',
    icon          text
);
CREATE UNIQUE INDEX IF NOT EXISTS ea_dd_module_key
    ON ea_dd_module (name, coalesce(servertype_id, 0));

CREATE TABLE IF NOT EXISTS ea_dd_module_version (
    id        serial PRIMARY KEY,
    module_id integer NOT NULL REFERENCES ea_dd_module (id),
    name      text NOT NULL,
    prefix    text,
    number    double precision,
    UNIQUE (module_id, name)
);

CREATE TABLE IF NOT EXISTS ea_dd_module_instance (
    id         serial PRIMARY KEY,
    version_id integer NOT NULL REFERENCES ea_dd_module_version (id),
    digest     bigint NOT NULL,
    UNIQUE (version_id, digest)
);
-- The order of the imports: a version's rows are those of its instance imported last.
CREATE SEQUENCE IF NOT EXISTS ea_dd_module_instance_import_seq;
ALTER TABLE ea_dd_module_instance ADD COLUMN IF NOT EXISTS imported bigint NOT NULL
    DEFAULT nextval('ea_dd_module_instance_import_seq');
CREATE INDEX IF NOT EXISTS ea_dd_module_instance_imported ON ea_dd_module_instance (version_id, imported);

CREATE TABLE IF NOT EXISTS ea_dd_server_map (
    remote_server_id integer NOT NULL,
    module_id        integer NOT NULL REFERENCES ea_dd_module (id),
    instance_id      integer NOT NULL REFERENCES ea_dd_module_instance (id),
    PRIMARY KEY (remote_server_id, module_id)
);

CREATE TABLE IF NOT EXISTS ea_dd_technology (
    id        serial PRIMARY KEY,
    tech_char text NOT NULL UNIQUE,
    tech_name text,
    tech_desc text
);

CREATE TABLE IF NOT EXISTS ea_dd_entity (
    version_id       integer NOT NULL REFERENCES ea_dd_module_version (id),
    entity_name      text NOT NULL,
    isgroup          text,
    reportnameexpr   text,
    reportnameheader text,
    can_sum          text,
    can_report       text,
    PRIMARY KEY (version_id, entity_name)
);

CREATE TABLE IF NOT EXISTS ea_dd_entity_context (
    version_id   integer NOT NULL REFERENCES ea_dd_module_version (id),
    context_name text NOT NULL,
    seq          integer,
    entity_name  text NOT NULL,
    parent_name  text,
    parsekey     text,
    PRIMARY KEY (version_id, context_name, entity_name)
);

CREATE TABLE IF NOT EXISTS ea_dd_field (
    version_id             integer NOT NULL REFERENCES ea_dd_module_version (id),
    mode                   char(1) NOT NULL,
    entity_name            text NOT NULL,
    field_name             text NOT NULL,
    field_header           text,
    field_header2          text,
    field_desc             text,
    field_datatype         text,
    datasource_name        text,
    field_access           text,
    field_aggregator       text,
    field_emits_aggregator text,
    field_group_name       text,
    field_group_short      text,
    field_tech_mask        text
);
-- One index serves both the reload of a version's fields of one mode (ea_populate_entyfield)
-- and the field look-up of every field equivalence added (ea_dd.ea_add_field_eqv). Beside an
-- index of (version_id, mode) alone, the planner took that one for the look-up while the
-- freshly loaded table had no statistics, and each equivalence scanned all the version's
-- fields: an import was quadratic in its fields.
DROP INDEX IF EXISTS ea_dd_field_version;
CREATE INDEX IF NOT EXISTS ea_dd_field_key ON ea_dd_field (version_id, mode, entity_name, field_name);

CREATE TABLE IF NOT EXISTS ea_dd_common_entity (
    id          serial PRIMARY KEY,
    name        text NOT NULL UNIQUE,
    parent_name text
);

CREATE TABLE IF NOT EXISTS ea_dd_entity_eqv (
    version_id    integer NOT NULL REFERENCES ea_dd_module_version (id),
    common_entity text NOT NULL,
    local_entity  text NOT NULL,
    PRIMARY KEY (version_id, common_entity, local_entity)
);

CREATE TABLE IF NOT EXISTS ea_dd_field_eqv (
    version_id    integer NOT NULL REFERENCES ea_dd_module_version (id),
    common_entity text NOT NULL,
    common_field  text NOT NULL,
    local_entity  text NOT NULL,
    local_field   text NOT NULL,
    PRIMARY KEY (version_id, common_entity, common_field, local_entity, local_field)
);

CREATE TABLE IF NOT EXISTS ea_dd_filecontrol (
    version_id       integer NOT NULL REFERENCES ea_dd_module_version (id),
    entity_name      text,
    file_type        text NOT NULL,
    frequency        text,
    frequency_id     integer,
    file_description text,
    vendor           text,
    offset_minutes   text,
    PRIMARY KEY (version_id, file_type)
);

CREATE OR REPLACE FUNCTION ea_dd.ea_find_servertype(p_name text, p_modular text,
                                                    p_create integer) RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v integer;
BEGIN
    SELECT id INTO v FROM ea_dd_servertype WHERE name = p_name AND modular = p_modular;
    IF v IS NULL AND p_create = 1 THEN
        INSERT INTO ea_dd_servertype (name, modular) VALUES (p_name, p_modular) RETURNING id INTO v;
    END IF;
    RETURN v;
END $$;

CREATE OR REPLACE FUNCTION ea_dd.find_tech_type(p_char text, p_name text, p_desc text,
                                                p_create integer) RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v integer;
BEGIN
    SELECT id INTO v FROM ea_dd_technology WHERE tech_char = p_char;
    IF v IS NOT NULL THEN
        UPDATE ea_dd_technology SET tech_name = p_name, tech_desc = p_desc WHERE id = v;
    ELSIF p_create = 1 THEN
        INSERT INTO ea_dd_technology (tech_char, tech_name, tech_desc)
            VALUES (p_char, p_name, p_desc) RETURNING id INTO v;
    END IF;
    RETURN v;
END $$;

CREATE OR REPLACE FUNCTION ea_client.add_common_entity_by_name(p_name text, p_parent text)
    RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v integer;
BEGIN
    SELECT id INTO v FROM ea_dd_common_entity WHERE name = p_name;
    IF v IS NULL THEN
        INSERT INTO ea_dd_common_entity (name, parent_name) VALUES (p_name, p_parent)
            RETURNING id INTO v;
    END IF;
    RETURN v;
END $$;

-- The module of the common entities and fields, and its one version.
CREATE OR REPLACE FUNCTION ea_dd.ea_find_common_moduleId() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v integer;
BEGIN
    SELECT id INTO v FROM ea_dd_module WHERE name = 'Common' AND servertype_id IS NULL;
    IF v IS NULL THEN
        INSERT INTO ea_dd_module (name, servertype_id, prefix, is_common, icon)
            VALUES ('Common', NULL, 'CM', 'Y', NULL) RETURNING id INTO v;
    END IF;
    RETURN v;
END $$;

CREATE OR REPLACE FUNCTION ea_dd.ea_find_common_versionId() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    m integer := ea_dd.ea_find_common_moduleId();
    v integer;
BEGIN
    SELECT id INTO v FROM ea_dd_module_version WHERE module_id = m AND name = 'Common';
    IF v IS NULL THEN
        INSERT INTO ea_dd_module_version (module_id, name, prefix, number)
            VALUES (m, 'Common', 'CM', 1) RETURNING id INTO v;
    END IF;
    RETURN v;
END $$;

CREATE OR REPLACE FUNCTION ea_dd.ea_find_module(p_name text, p_servertype integer,
                                                p_prefix text, p_common text, p_icon text,
                                                p_create integer) RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v integer;
BEGIN
    SELECT id INTO v FROM ea_dd_module
     WHERE name = p_name AND coalesce(servertype_id, 0) = coalesce(p_servertype, 0);
    IF v IS NULL AND p_create = 1 THEN
        INSERT INTO ea_dd_module (name, servertype_id, prefix, is_common, icon)
            VALUES (p_name, p_servertype, p_prefix, coalesce(p_common, 'N'), p_icon)
            RETURNING id INTO v;
    END IF;
    RETURN v;
END $$;

CREATE OR REPLACE FUNCTION ea_dd.ea_find_module_version(p_module integer, p_name text,
                                                        p_prefix text,
                                                        p_number double precision,
                                                        p_create integer) RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v integer;
BEGIN
    SELECT id INTO v FROM ea_dd_module_version WHERE module_id = p_module AND name = p_name;
    IF v IS NULL AND p_create = 1 THEN
        INSERT INTO ea_dd_module_version (module_id, name, prefix, number)
            VALUES (p_module, p_name, p_prefix, p_number) RETURNING id INTO v;
    END IF;
    RETURN v;
END $$;

-- One function with a defaulted third parameter: calls with two arguments only look up.
-- A version's data is unchanged when the digest is that of the instance imported last for
-- the version (what the local rows hold now); a digest seen earlier that comes back (a
-- remote change undone) is imported again. Creating makes the digest's instance, new or
-- earlier, the version's last import.
CREATE OR REPLACE FUNCTION ea_dd.ea_find_module_instance(p_version integer, p_digest bigint,
                                                         p_create integer DEFAULT 0)
    RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v integer;
    d bigint;
BEGIN
    SELECT id, digest INTO v, d FROM ea_dd_module_instance
     WHERE version_id = p_version ORDER BY imported DESC LIMIT 1;
    IF v IS NOT NULL AND d = p_digest THEN
        RETURN v;
    END IF;
    IF p_create = 1 THEN
        INSERT INTO ea_dd_module_instance (version_id, digest) VALUES (p_version, p_digest)
            ON CONFLICT (version_id, digest)
            DO UPDATE SET imported = nextval('ea_dd_module_instance_import_seq')
            RETURNING id INTO v;
        RETURN v;
    END IF;
    RETURN NULL;
END $$;

-- The instance a remote server offers of the instance's module.
CREATE OR REPLACE FUNCTION ea_dd.ea_update_server_map(p_server integer, p_instance integer)
    RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    m integer;
BEGIN
    SELECT v.module_id INTO m FROM ea_dd_module_instance i
      JOIN ea_dd_module_version v ON v.id = i.version_id WHERE i.id = p_instance;
    IF m IS NULL THEN
        RAISE EXCEPTION 'No module instance %', p_instance;
    END IF;
    INSERT INTO ea_dd_server_map (remote_server_id, module_id, instance_id)
        VALUES (p_server, m, p_instance)
        ON CONFLICT (remote_server_id, module_id) DO UPDATE SET instance_id = excluded.instance_id;
    RETURN p_instance;
END $$;

CREATE OR REPLACE FUNCTION ea_dd.populate_filecontrol(p_version text, p_entity text,
                                                      p_file_type text, p_frequency text,
                                                      p_frequency_id integer, p_description text,
                                                      p_vendor text, p_offset text)
    RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO ea_dd_filecontrol (version_id, entity_name, file_type, frequency, frequency_id,
                                   file_description, vendor, offset_minutes)
        VALUES (p_version::integer, p_entity, p_file_type, p_frequency, p_frequency_id,
                p_description, p_vendor, p_offset)
        ON CONFLICT (version_id, file_type) DO UPDATE
           SET entity_name = excluded.entity_name, frequency = excluded.frequency,
               frequency_id = excluded.frequency_id, file_description = excluded.file_description,
               vendor = excluded.vendor, offset_minutes = excluded.offset_minutes;
    RETURN 1;
END $$;

-- The file's session tables: tmp_entity_info and tmp_entyfield_info, filled per module by the
-- dictionary import; exp_dest_tmp (one row per exported row: its id, its parent's id, its table
-- and its data) and exp_def_tmp (the columns of each exported table in order), filled by an
-- export and shadowing the permanent tables of the same names. No row outlives the transaction.
CREATE OR REPLACE FUNCTION cvcompat.session_init_400() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS tmp_entity_info (
        seq               text,
        entity_name       text,
        parententity_name text,
        isgroup           text,
        reportnameexpr    text,
        reportnameheader  text,
        context_name      text,
        parsekey          text,
        can_sum           text,
        can_report        text
    ) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS tmp_entyfield_info (
        entity_name            text,
        field_name             text,
        field_header           text,
        field_header2          text,
        field_desc             text,
        field_datatype         text,
        datasource_name        text,
        field_access           text,
        field_aggregator       text,
        field_emits_aggregator text,
        field_group_name       text,
        field_group_short      text,
        field_tech_mask        text
    ) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS exp_dest_tmp (
        id         varchar(64),
        p_id       varchar(64),
        table_name varchar(128),
        data       text
    ) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS exp_def_tmp (
        table_name  varchar(128),
        column_name varchar(128),
        ordinal     integer
    ) ON COMMIT DELETE ROWS;
END
$$;

INSERT INTO cvcompat.session_init_steps (step, ord) VALUES ('session_init_400', 400)
    ON CONFLICT (step) DO NOTHING;

-- The entities of a version: one row per entity (its first row), one per context.
CREATE OR REPLACE FUNCTION ea_populate_entitydata(p_module integer, p_version integer)
    RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM ea_dd_entity WHERE version_id = p_version;
    INSERT INTO ea_dd_entity (version_id, entity_name, isgroup, reportnameexpr, reportnameheader,
                              can_sum, can_report)
        SELECT DISTINCT ON (entity_name) p_version, entity_name, isgroup, reportnameexpr,
               reportnameheader, can_sum, can_report
          FROM tmp_entity_info ORDER BY entity_name, context_name, seq;
    RETURN 1;
END $$;

CREATE OR REPLACE FUNCTION ea_populate_entitycontext(p_module integer, p_version integer)
    RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM ea_dd_entity_context WHERE version_id = p_version;
    INSERT INTO ea_dd_entity_context (version_id, context_name, seq, entity_name, parent_name,
                                      parsekey)
        SELECT DISTINCT ON (context_name, entity_name) p_version, coalesce(context_name, ''),
               CASE WHEN seq ~ '^[0-9]+$' THEN seq::integer END, entity_name,
               parententity_name, parsekey
          FROM tmp_entity_info ORDER BY context_name, entity_name, seq;
    RETURN 1;
END $$;

CREATE OR REPLACE FUNCTION ea_populate_entyfield(p_module integer, p_version integer, p_mode text)
    RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM ea_dd_field WHERE version_id = p_version AND mode = p_mode;
    INSERT INTO ea_dd_field (version_id, mode, entity_name, field_name, field_header,
                             field_header2, field_desc, field_datatype, datasource_name,
                             field_access, field_aggregator, field_emits_aggregator,
                             field_group_name, field_group_short, field_tech_mask)
        SELECT p_version, p_mode, entity_name, field_name, field_header, field_header2,
               field_desc, field_datatype, datasource_name, field_access, field_aggregator,
               field_emits_aggregator, field_group_name, field_group_short, field_tech_mask
          FROM tmp_entyfield_info;
    RETURN 1;
END $$;

CREATE OR REPLACE FUNCTION ea_dd.ea_add_entity_eqv(p_version integer, p_common text,
                                                   p_local text) RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM ea_dd_entity WHERE version_id = p_version
                                               AND entity_name = p_local) THEN
        RAISE EXCEPTION 'No entity % in version %', p_local, p_version;
    END IF;
    INSERT INTO ea_dd_entity_eqv (version_id, common_entity, local_entity)
        VALUES (p_version, p_common, p_local) ON CONFLICT DO NOTHING;
    RETURN 1;
END $$;

CREATE OR REPLACE FUNCTION ea_dd.ea_add_field_eqv(p_version integer, p_common_entity text,
                                                  p_common_field text, p_local_entity text,
                                                  p_local_field text) RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM ea_dd_field WHERE version_id = p_version AND mode = 'R'
                      AND entity_name = p_local_entity AND field_name = p_local_field) THEN
        RAISE EXCEPTION 'No field %.% in version %', p_local_entity, p_local_field, p_version;
    END IF;
    INSERT INTO ea_dd_field_eqv (version_id, common_entity, common_field, local_entity,
                                 local_field)
        VALUES (p_version, p_common_entity, p_common_field, p_local_entity, p_local_field)
        ON CONFLICT DO NOTHING;
    RETURN 1;
END $$;

-- Dictionary import jobs: the import definition snapshot of a job (its server group and
-- whether equivalences are read), the job's task per remote server, and the user check a
-- remote answers before its dictionary is read.
CREATE TABLE IF NOT EXISTS ea_ddimp_snap (
    id                 integer NOT NULL,
    job_id             integer NOT NULL,
    ea_server_group_id integer,
    importentityfield  char(1)
);
CREATE INDEX IF NOT EXISTS ea_ddimp_snap_job ON ea_ddimp_snap (job_id);

CREATE TABLE IF NOT EXISTS ea_ddimp_server_snap (
    task_id          integer NOT NULL,
    job_id           integer NOT NULL,
    remote_server_id integer
);
CREATE INDEX IF NOT EXISTS ea_ddimp_server_snap_job ON ea_ddimp_server_snap (job_id);

-- 'TRUE' once a pm_user row of that name exists, made when absent. The second argument is
-- the user's display text; a third argument 'FALSE' asks for nothing beyond the user.
CREATE OR REPLACE FUNCTION EA_FindOrCreateUser(p_user text, p_info text, p_flag text)
RETURNS text LANGUAGE plpgsql AS $$
BEGIN
    IF p_user IS NULL OR p_user = '' THEN
        RETURN 'FALSE';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pm_user WHERE name = p_user) THEN
        LOCK TABLE pm_user IN SHARE ROW EXCLUSIVE MODE;
        INSERT INTO pm_user (id, name)
        SELECT coalesce(max(id), 0) + 1, p_user FROM pm_user
         WHERE NOT EXISTS (SELECT 1 FROM pm_user WHERE name = p_user);
    END IF;
    RETURN 'TRUE';
END $$;

-- Document publishing (docpublisher): export definitions and their job snapshots, the last
-- export per definition and server, the export of folders and reports into the session
-- tables, the tag look-ups of the local server and the import on each receiving server.
CREATE TABLE IF NOT EXISTS ea_export (
    id                 integer PRIMARY KEY,
    name               varchar(256),
    ea_server_group_id integer
);

-- The folders an export definition publishes (with their sub-folders and reports).
CREATE TABLE IF NOT EXISTS ea_export_item (
    ea_export_id integer NOT NULL,
    item_id      integer NOT NULL,
    PRIMARY KEY (ea_export_id, item_id)
);

-- The definition and its servers as a job took them: one task per remote server.
CREATE TABLE IF NOT EXISTS ea_export_snap (
    id                 integer NOT NULL,
    job_id             integer NOT NULL,
    ea_server_group_id integer
);
CREATE INDEX IF NOT EXISTS ea_export_snap_job ON ea_export_snap (job_id);

CREATE TABLE IF NOT EXISTS ea_export_server_snap (
    job_id           integer NOT NULL,
    task_id          integer NOT NULL,
    remote_server_id integer NOT NULL
);
CREATE INDEX IF NOT EXISTS ea_export_server_snap_job ON ea_export_server_snap (job_id);

-- The start time of the last export of a definition that a server imported.
CREATE TABLE IF NOT EXISTS ea_export_status (
    ea_export_id     integer NOT NULL,
    remote_server_id integer NOT NULL,
    last_export      timestamp(0),
    PRIMARY KEY (ea_export_id, remote_server_id)
);

-- A local scenario id as a remote server knows it.
CREATE TABLE IF NOT EXISTS ea_remote_scenario (
    remote_server_id integer NOT NULL,
    ea_scenario_id   integer NOT NULL,
    scenario_id      integer
);

-- The user a folder or report belongs to (pm_user); an export carries it as a USERID tag.
ALTER TABLE PM_Folder ADD COLUMN IF NOT EXISTS owner_id integer;
ALTER TABLE PM_Report ADD COLUMN IF NOT EXISTS owner_id integer;

-- exp_dest_tmp and exp_def_tmp are session tables of this file's step (session_init_400).

CREATE OR REPLACE FUNCTION EA_EXP.update_export_status_by_def(server integer, def integer,
                                                              start timestamp)
RETURNS void LANGUAGE sql AS $$
    INSERT INTO ea_export_status (ea_export_id, remote_server_id, last_export)
    VALUES (def, server, start)
    ON CONFLICT (ea_export_id, remote_server_id) DO UPDATE SET last_export = excluded.last_export
$$;

-- The full path of an exported folder (the names from the root down, joined by "/").
CREATE OR REPLACE FUNCTION ea_exp.get_folder_path_by_id(item integer) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT cv_client.get_folder_path(item)
$$;

-- The row format of an export, written by EA_EXP.EXP and read by EA_IMP.IMP: data is a
-- comma-separated list of items, one per column of the row's table in exp_def_tmp order.
-- An item is a quoted literal (quotes doubled), a number, NULL, or one export tag standing
-- as the whole item ("<USERID=12>", "<SCENARIOID=5>"), which the publisher replaces for
-- each server by an integer, NULL, a quoted literal or a call of one of the look-up
-- functions cv_client.get_user_id, ea_imp.lookup_entity and ea_imp.lookup_field with
-- literal arguments. A folder's parentid and a report's folderid are links: a row with a
-- parent takes its parent's new id; a row without one carries the path of the folder it
-- goes into (NULL: the top).
CREATE OR REPLACE FUNCTION ea_exp.item(p_value text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN p_value IS NULL THEN 'NULL'
                ELSE '''' || replace(p_value, '''', '''''') || '''' END
$$;

CREATE OR REPLACE FUNCTION ea_exp.tag(p_name text, p_key integer) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN p_key IS NULL THEN 'NULL' ELSE '<' || p_name || '=' || p_key || '>' END
$$;

-- Fills the session tables with the definition's folders, their sub-folders and their
-- reports. Nothing is exported when the folders hold no report.
CREATE OR REPLACE FUNCTION EA_EXP.EXP(def integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM cvcompat.session_init_400();
    DELETE FROM exp_dest_tmp;
    DELETE FROM exp_def_tmp;
    CREATE TEMP TABLE IF NOT EXISTS ea_exp_folders (id integer PRIMARY KEY) ON COMMIT DROP;
    DELETE FROM ea_exp_folders;
    INSERT INTO ea_exp_folders (id)
    WITH RECURSIVE down (id) AS (
        SELECT f.Id FROM PM_Folder f JOIN ea_export_item e ON e.item_id = f.Id
         WHERE e.ea_export_id = def
        UNION
        SELECT f.Id FROM PM_Folder f JOIN down d ON f.ParentId = d.id
    )
    SELECT id FROM down;
    IF NOT EXISTS (SELECT 1 FROM PM_Report r JOIN ea_exp_folders x ON x.id = r.folderId) THEN
        DROP TABLE ea_exp_folders;
        RETURN;
    END IF;
    INSERT INTO exp_def_tmp (table_name, column_name, ordinal) VALUES
        ('pm_folder', 'name', 1), ('pm_folder', 'parentid', 2), ('pm_folder', 'owner_id', 3),
        ('pm_report', 'name', 1), ('pm_report', 'folderid', 2), ('pm_report', 'filename', 3),
        ('pm_report', 'scenarioid', 4), ('pm_report', 'reporttype', 5),
        ('pm_report', 'owner_id', 6);
    INSERT INTO exp_dest_tmp (id, p_id, table_name, data)
    SELECT 'F' || f.Id,
           CASE WHEN p.id IS NOT NULL THEN 'F' || f.ParentId END,
           'pm_folder',
           ea_exp.item(f.Name) || ',' ||
           CASE WHEN p.id IS NOT NULL THEN 'NULL'
                ELSE ea_exp.item(ea_exp.get_folder_path_by_id(f.ParentId)) END || ',' ||
           ea_exp.tag('USERID', f.owner_id)
      FROM PM_Folder f
      JOIN ea_exp_folders x ON x.id = f.Id
      LEFT JOIN ea_exp_folders p ON p.id = f.ParentId
     ORDER BY f.Id;
    INSERT INTO exp_dest_tmp (id, p_id, table_name, data)
    SELECT 'R' || r.Id, 'F' || r.folderId, 'pm_report',
           ea_exp.item(r.Name) || ',NULL,' || ea_exp.item(r.FileName) || ',' ||
           ea_exp.tag('SCENARIOID', r.ScenarioId) || ',' || ea_exp.item(r.ReportType) || ',' ||
           ea_exp.tag('USERID', r.owner_id)
      FROM PM_Report r
      JOIN ea_exp_folders x ON x.id = r.folderId
     ORDER BY r.Id;
    DROP TABLE ea_exp_folders;
END
$$;

-- Tag look-ups of the local server. An entity's name on a server: its own name (the
-- dictionary import's equivalences do not map entities per server yet).
CREATE SCHEMA IF NOT EXISTS ea_dd;

CREATE OR REPLACE FUNCTION ea_dd.ea_entity_name_for_server(server integer, entity integer)
RETURNS text LANGUAGE sql STABLE AS $$
    SELECT e.entity_name::text FROM cvn_entity e WHERE e.entity_id = entity
$$;

-- A field's name (name set 0) and its entity's name on a server.
CREATE OR REPLACE FUNCTION ea_dd.ea_field_name_for_server(ServerId integer, FieldId integer,
                                                          OUT FieldName text,
                                                          OUT EntityName text)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    SELECT n.name, e.entity_name INTO FieldName, EntityName
      FROM cvd_field_def f
      LEFT JOIN cvd_dict_name n ON n.field_id = f.field_id AND n.namespace_id = 0
      LEFT JOIN cvn_entity e ON e.entity_id = f.entity_id
     WHERE f.field_id = ea_field_name_for_server.FieldId
     LIMIT 1;
END
$$;

-- A morph name and a counter's source as the receiving server reads them: unchanged (the
-- servers share one naming of morphs and one counter language).
CREATE OR REPLACE FUNCTION ea_dd.ea_morph_name(p_name text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT p_name $$;

CREATE OR REPLACE FUNCTION ea_dd.ea_fix_udc_string(p_source text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT p_source $$;

-- The receiving server's side (every server has the same schema).
CREATE OR REPLACE FUNCTION cv_client.get_user_id(p_name text) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT min(u.id) FROM pm_user u WHERE u.name = p_name
$$;

-- The importing user: EA_FindOrCreateUser (above) finds or makes the pm_user row.

CREATE OR REPLACE FUNCTION ea_imp.lookup_entity(p_name text) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT min(e.entity_id) FROM cvn_entity e WHERE e.entity_name = p_name
$$;

-- A field by its name and its entity's name; the context entity does not narrow it.
CREATE OR REPLACE FUNCTION ea_imp.lookup_field(p_field text, p_entity text, p_context text)
RETURNS integer LANGUAGE sql STABLE AS $$
    SELECT min(f.field_id)
      FROM cvd_field_def f
      JOIN cvd_dict_name n ON n.field_id = f.field_id AND n.namespace_id = 0
      JOIN cvn_entity e ON e.entity_id = f.entity_id
     WHERE n.name = p_field AND e.entity_name = p_entity
$$;

-- The items an import still has to see: what is left marked when it ends is deleted.
CREATE TABLE IF NOT EXISTS ea_imp_mark (
    table_name varchar(128) NOT NULL,
    item_id    integer NOT NULL,
    PRIMARY KEY (table_name, item_id)
);

-- Marks the folder at the path with its sub-folders and their reports.
CREATE OR REPLACE FUNCTION ea_imp.mark_folder_for_delete_by_path(p_user text, p_path text)
RETURNS void LANGUAGE sql AS $$
    INSERT INTO ea_imp_mark (table_name, item_id)
    WITH RECURSIVE tree (id) AS (
        SELECT f.Id FROM PM_Folder f WHERE cv_client.get_folder_path(f.Id) = p_path
        UNION
        SELECT f.Id FROM PM_Folder f JOIN tree t ON f.ParentId = t.id
    )
    SELECT 'pm_folder', id FROM tree
    UNION
    SELECT 'pm_report', r.Id FROM PM_Report r WHERE r.folderId IN (SELECT id FROM tree)
    ON CONFLICT DO NOTHING
$$;

CREATE OR REPLACE FUNCTION EA_IMP.DELETE_MARKED_ITEMS() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM PM_Report r USING ea_imp_mark m
     WHERE m.table_name = 'pm_report' AND m.item_id = r.Id;
    DELETE FROM PM_Folder f USING ea_imp_mark m
     WHERE m.table_name = 'pm_folder' AND m.item_id = f.Id;
    DELETE FROM ea_imp_mark;
END
$$;

-- The folder at a path, made (with the folders above it) for the user when missing;
-- NULL for an empty path.
CREATE OR REPLACE FUNCTION ea_imp.folder_by_path(p_user text, p_path text) RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v_parent integer;
    v_id     integer;
    v_name   text;
BEGIN
    IF p_path IS NULL OR p_path = '' THEN
        RETURN NULL;
    END IF;
    FOREACH v_name IN ARRAY string_to_array(p_path, '/') LOOP
        IF v_parent IS NULL THEN
            SELECT min(f.Id) INTO v_id FROM PM_Folder f WHERE f.Name = v_name AND f.ParentId IS NULL;
        ELSE
            SELECT min(f.Id) INTO v_id FROM PM_Folder f WHERE f.Name = v_name AND f.ParentId = v_parent;
        END IF;
        IF v_id IS NULL THEN
            SELECT coalesce(max(Id), 0) + 1 INTO v_id FROM PM_Folder;
            INSERT INTO PM_Folder (Id, Name, ParentId, owner_id)
            VALUES (v_id, v_name, v_parent, cv_client.get_user_id(p_user));
        END IF;
        DELETE FROM ea_imp_mark WHERE table_name = 'pm_folder' AND item_id = v_id;
        v_parent := v_id;
    END LOOP;
    RETURN v_parent;
END
$$;

-- The literal or NULL at the start of a row's rest: whether one is there, its value and the
-- rest after it.
CREATE OR REPLACE FUNCTION ea_imp.parse_literal(p_rest text, OUT ok boolean, OUT val text,
                                                OUT remainder text)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    v_m text[];
BEGIN
    v_m := regexp_match(p_rest, '^''((?:[^'']|'''')*)''');
    ok := true;
    IF v_m IS NOT NULL THEN
        val := replace(v_m[1], '''''', '''');
        remainder := substr(p_rest, length(v_m[1]) + 3);
    ELSIF p_rest ~* '^NULL(?![A-Za-z0-9_.(])' THEN
        val := NULL;
        remainder := substr(p_rest, 5);
    ELSE
        ok := false;
        remainder := p_rest;
    END IF;
END
$$;

-- The items of one row's data, evaluated: literals, numbers and NULL as they stand, a call
-- of a look-up function by its answer. Anything else is refused; no text of the row is
-- ever executed.
CREATE OR REPLACE FUNCTION ea_imp.parse_data(p_row text, p_data text) RETURNS text[]
LANGUAGE plpgsql AS $$
DECLARE
    v_rest  text := coalesce(p_data, '');
    v_items text[] := ARRAY[]::text[];
    v_args  text[];
    v_m     text[];
    v_func  text;
    v_value text;
    v_lit   record;
    v_first boolean := true;
BEGIN
    LOOP
        v_rest := ltrim(v_rest, ' ');
        IF NOT v_first THEN
            EXIT WHEN v_rest = '';
            IF left(v_rest, 1) <> ',' THEN
                RAISE EXCEPTION 'Invalid export data in row %: %', p_row, p_data;
            END IF;
            v_rest := ltrim(substr(v_rest, 2), ' ');
        END IF;
        v_first := false;
        v_lit := ea_imp.parse_literal(v_rest);
        IF v_lit.ok THEN
            v_value := v_lit.val;
            v_rest := v_lit.remainder;
        ELSIF v_rest ~ '^-?[0-9]+(\.[0-9]+)?(?![A-Za-z0-9_.(''])' THEN
            v_value := substring(v_rest from '^-?[0-9]+(?:\.[0-9]+)?');
            v_rest := substr(v_rest, length(v_value) + 1);
        ELSE
            v_m := regexp_match(v_rest,
                '^(cv_client\.get_user_id|ea_imp\.lookup_entity|ea_imp\.lookup_field) *\(', 'i');
            IF v_m IS NULL THEN
                RAISE EXCEPTION 'Invalid export data in row %: %', p_row, p_data;
            END IF;
            v_func := lower(v_m[1]);
            v_rest := substr(v_rest, length(substring(v_rest from '^[A-Za-z_.]+ *\(')) + 1);
            v_args := ARRAY[]::text[];
            LOOP
                v_rest := ltrim(v_rest, ' ');
                v_lit := ea_imp.parse_literal(v_rest);
                IF NOT v_lit.ok THEN
                    RAISE EXCEPTION 'Invalid export data in row %: %', p_row, p_data;
                END IF;
                v_rest := v_lit.remainder;
                v_args := v_args || v_lit.val;
                v_rest := ltrim(v_rest, ' ');
                IF left(v_rest, 1) = ',' THEN
                    v_rest := substr(v_rest, 2);
                ELSIF left(v_rest, 1) = ')' THEN
                    v_rest := substr(v_rest, 2);
                    EXIT;
                ELSE
                    RAISE EXCEPTION 'Invalid export data in row %: %', p_row, p_data;
                END IF;
            END LOOP;
            IF v_func = 'cv_client.get_user_id' AND cardinality(v_args) = 1 THEN
                v_value := cv_client.get_user_id(v_args[1])::text;
            ELSIF v_func = 'ea_imp.lookup_entity' AND cardinality(v_args) = 1 THEN
                v_value := ea_imp.lookup_entity(v_args[1])::text;
            ELSIF v_func = 'ea_imp.lookup_field' AND cardinality(v_args) = 3 THEN
                v_value := ea_imp.lookup_field(v_args[1], v_args[2], v_args[3])::text;
            ELSE
                RAISE EXCEPTION 'Invalid export data in row %: %', p_row, p_data;
            END IF;
        END IF;
        v_items := v_items || v_value;
    END LOOP;
    RETURN v_items;
END
$$;

-- The inverse of EA_EXP.EXP: writes the rows of exp_dest_tmp, parents first, each into its
-- table with the columns exp_def_tmp gives that table, every value bound. A folder or
-- report already at its place (same name, same parent) is updated and loses its deletion
-- mark; any other is made with the next free id. The rows go level by level (a row's parent
-- is on the level before it) in set-based statements, so that an import costs what its rows
-- do, whatever the tables already hold: each row's place is looked up through the indexes on
-- (name, parent), a level's new ids are numbered in one statement, and the rows' new ids are
-- kept in a keyed table for their children. Rows of one level at one place end as one row
-- with the last one's values, as when each row was written in turn.
CREATE OR REPLACE FUNCTION EA_IMP.IMP(p_user text) RETURNS void
LANGUAGE plpgsql
-- Compiling its large statements would cost more than running them; the sorts of a large
-- import stay in memory.
SET jit = off
SET work_mem = '64MB'
AS $$
DECLARE
    r        record;
    v_table  text;
    v_link   text;
    v_cols   text[];
    v_types  text[];
    v_name   integer;
    v_linkat integer;
    v_set    text;
    v_vals   text;
    v_all    integer;
    v_done   integer;
    v_base   integer;
    v_ord    bigint;
BEGIN
    DROP TABLE IF EXISTS ea_imp_rows, ea_imp_map, ea_imp_top, ea_imp_level;
    -- Every row in walk order with its values. The rows an export makes are read in this one
    -- statement: their commas all separate items, and each item is a quoted literal, NULL, a
    -- number or a one-literal call of cv_client.get_user_id or ea_imp.lookup_entity (each
    -- distinct call checked and answered once). Any other row is left to ea_imp.parse_data,
    -- which refuses what is no export data.
    CREATE TEMP TABLE ea_imp_rows ON COMMIT DROP AS
        WITH RECURSIVE walk (id, p_id, table_name, data, depth, seen) AS (
            SELECT d.id, d.p_id, d.table_name, d.data, 0, ARRAY[d.id::text]
              FROM exp_dest_tmp d
             WHERE coalesce(d.p_id, '') = ''
            UNION ALL
            SELECT d.id, d.p_id, d.table_name, d.data, w.depth + 1, w.seen || d.id::text
              FROM exp_dest_tmp d
              JOIN walk w ON d.p_id = w.id
             WHERE d.id::text <> ALL (w.seen)
        ), w AS (
            SELECT w.id::text AS src, nullif(w.p_id::text, '') AS psrc, w.table_name::text AS table_name,
                   lower(w.table_name) AS tbl, w.data, w.depth,
                   row_number() OVER (ORDER BY w.depth, w.id) AS ord
              FROM walk w
        ), pieces AS (
            SELECT w.ord, p.n, btrim(p.piece, ' ') AS t
              FROM w CROSS JOIN LATERAL unnest(string_to_array(w.data, ',')) WITH ORDINALITY p(piece, n)
        ), calls AS (
            SELECT c.t, c.ok,
                   CASE WHEN NOT c.ok THEN NULL
                        WHEN left(c.t, 1) IN ('c', 'C')
                            THEN cv_client.get_user_id(replace(substring(c.t from '''(.*)'''), '''''', ''''))::text
                        ELSE ea_imp.lookup_entity(replace(substring(c.t from '''(.*)'''), '''''', ''''))::text
                   END AS val
              FROM (SELECT d.t,
                           d.t ~* '^(cv_client\.get_user_id|ea_imp\.lookup_entity) *\( *''([^'']|'''')*'' *\)$' AS ok
                      FROM (SELECT DISTINCT t FROM pieces WHERE left(t, 1) IN ('c', 'C', 'e', 'E')) d) c
        ), vals AS (
            SELECT p.ord, p.n,
                   CASE WHEN left(p.t, 1) = '''' THEN length(p.t) >= 2 AND right(p.t, 1) = ''''
                            AND strpos(replace(substr(p.t, 2, length(p.t) - 2), '''''', ''), '''') = 0
                        WHEN left(p.t, 1) IN ('n', 'N') THEN upper(p.t) = 'NULL'
                        WHEN left(p.t, 1) IN ('-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9')
                            THEN p.t ~ '^-?[0-9]+(\.[0-9]+)?$'
                        ELSE coalesce(c.ok, false) END AS ok,
                   CASE WHEN left(p.t, 1) = '''' THEN replace(substr(p.t, 2, length(p.t) - 2), '''''', '''')
                        WHEN left(p.t, 1) IN ('n', 'N') THEN NULL
                        WHEN c.t IS NOT NULL THEN c.val
                        ELSE p.t END AS val
              FROM pieces p LEFT JOIN calls c ON c.t = p.t
        ), items AS (
            SELECT ord, CASE WHEN bool_and(ok) THEN array_agg(val ORDER BY n) END AS items
              FROM vals GROUP BY ord
        )
        SELECT w.*, i.items FROM w LEFT JOIN items i ON i.ord = w.ord;
    SELECT count(*) INTO v_done FROM ea_imp_rows;
    SELECT count(*) INTO v_all FROM exp_dest_tmp;
    IF v_done <> v_all THEN
        RAISE EXCEPTION 'Invalid export data: % of % rows have no parent among the rows',
            v_all - v_done, v_all;
    END IF;
    SELECT src, table_name INTO r FROM ea_imp_rows
     WHERE tbl NOT IN ('pm_folder', 'pm_report') ORDER BY ord LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION 'Invalid export data in row %: table %', r.src, r.table_name;
    END IF;
    UPDATE ea_imp_rows SET items = ea_imp.parse_data(src, data) WHERE items IS NULL;

    FOR v_table IN SELECT DISTINCT tbl FROM ea_imp_rows LOOP
        v_link := CASE v_table WHEN 'pm_folder' THEN 'parentid' ELSE 'folderid' END;
        SELECT array_agg(lower(d.column_name) ORDER BY d.ordinal) INTO v_cols
          FROM exp_def_tmp d WHERE lower(d.table_name) = v_table;
        IF v_cols IS NULL OR 'id' = ANY (v_cols) OR NOT (v_link = ANY (v_cols)) THEN
            SELECT src, table_name INTO r FROM ea_imp_rows WHERE tbl = v_table ORDER BY ord LIMIT 1;
            RAISE EXCEPTION 'Invalid export data in row %: columns of %', r.src, r.table_name;
        END IF;
        SELECT src, data INTO r FROM ea_imp_rows
         WHERE tbl = v_table AND cardinality(items) <> cardinality(v_cols) ORDER BY ord LIMIT 1;
        IF FOUND THEN
            RAISE EXCEPTION 'Invalid export data in row %: %', r.src, r.data;
        END IF;
    END LOOP;

    CREATE TEMP TABLE ea_imp_map (src text PRIMARY KEY, id integer) ON COMMIT DROP;
    CREATE TEMP TABLE ea_imp_top (ord bigint PRIMARY KEY, par integer) ON COMMIT DROP;
    FOR r IN SELECT DISTINCT depth, tbl FROM ea_imp_rows ORDER BY depth, tbl LOOP
        v_table := r.tbl;
        v_link := CASE v_table WHEN 'pm_folder' THEN 'parentid' ELSE 'folderid' END;
        SELECT array_agg(lower(d.column_name) ORDER BY d.ordinal) INTO v_cols
          FROM exp_def_tmp d WHERE lower(d.table_name) = v_table;
        v_linkat := array_position(v_cols, v_link);
        v_name := array_position(v_cols, 'name');
        -- The columns' own types, so that each value is read as the column reads it.
        SELECT array_agg(format_type(a.atttypid, a.atttypmod) ORDER BY c.n) INTO v_types
          FROM unnest(v_cols) WITH ORDINALITY c(col, n)
          LEFT JOIN pg_attribute a ON a.attrelid = v_table::regclass AND a.attname = c.col
                                  AND a.attnum > 0 AND NOT a.attisdropped;
        IF array_position(v_types, NULL) IS NOT NULL THEN
            RAISE EXCEPTION 'column "%" of relation "%" does not exist',
                v_cols[array_position(v_types, NULL)], v_table;
        END IF;

        -- A row without a parent row goes into the folder at the path it names (made when
        -- missing), in the rows' order.
        FOR v_ord IN SELECT ord FROM ea_imp_rows
                      WHERE depth = r.depth AND tbl = v_table AND psrc IS NULL ORDER BY ord LOOP
            INSERT INTO ea_imp_top (ord, par)
            SELECT v_ord, ea_imp.folder_by_path(p_user, items[v_linkat]) FROM ea_imp_rows WHERE ord = v_ord;
        END LOOP;

        -- The level's rows with their parent and the row already at their place (same name,
        -- same parent); rows at one place share the first one's place, found or new. The
        -- lowest id at a place is taken as min(t.id + 0), which the planner cannot answer by
        -- walking the primary key in id order: it prices that walk near the index lookup when
        -- the table's statistics see none of its rows (only dead rows of rolled-back
        -- imports), and the walk then reads every dead row for every imported row.
        EXECUTE format('SELECT coalesce(max(id), 0) FROM %I', v_table) INTO v_base;
        EXECUTE format(
            'CREATE TEMP TABLE ea_imp_level ON COMMIT DROP AS'
            ' SELECT s.ord, s.src, s.items, s.par, s.found,'
            '        coalesce(s.lead_found, %3$s + dense_rank() OVER (ORDER BY CASE WHEN s.lead_found IS NULL'
            '                                                                THEN s.lead END)) AS new_id'
            '   FROM (SELECT f.*, first_value(f.ord) OVER k AS lead, first_value(f.found) OVER k AS lead_found'
            '           FROM (SELECT x.*,'
            '                        CASE WHEN x.name IS NOT NULL AND x.par IS NOT NULL'
            '                             THEN (SELECT min(t.id + 0) FROM %1$I t WHERE t.name = x.name AND t.%2$I = x.par)'
            '                             ELSE (SELECT min(t.id) FROM %1$I t WHERE t.name IS NOT DISTINCT FROM x.name'
            '                                                                  AND t.%2$I IS NOT DISTINCT FROM x.par)'
            '                        END AS found'
            '                   FROM (SELECT e.ord, e.src, e.items, %6$s AS name, coalesce(m.id, tp.par) AS par'
            '                           FROM ea_imp_rows e'
            '                           LEFT JOIN ea_imp_map m ON m.src = e.psrc'
            '                           LEFT JOIN ea_imp_top tp ON tp.ord = e.ord'
            '                          WHERE e.depth = %4$s AND e.tbl = %5$L) x) f'
            '         WINDOW k AS (PARTITION BY f.name, f.par ORDER BY f.ord)) s',
            v_table, v_link, v_base, r.depth, v_table,
            CASE WHEN v_name IS NULL THEN 'NULL::text' ELSE format('e.items[%s]', v_name) END);

        SELECT string_agg(format('%I', c.c), ', ' ORDER BY c.n),
               string_agg(CASE WHEN c.n = v_linkat THEN 'v.par'
                               ELSE format('v.items[%s]::%s', c.n, v_types[c.n]) END, ', ' ORDER BY c.n)
          INTO v_set, v_vals
          FROM unnest(v_cols) WITH ORDINALITY c(c, n);
        -- The last row at each place carries the values.
        EXECUTE format('UPDATE %1$I t SET (%2$s) = (SELECT %3$s) FROM ('
                       ' SELECT DISTINCT ON (new_id) * FROM ea_imp_level WHERE new_id <= %4$s'
                       '  ORDER BY new_id, ord DESC) v WHERE t.id = v.new_id',
                       v_table, v_set, v_vals, v_base);
        EXECUTE format('INSERT INTO %1$I (id, %2$s) SELECT v.new_id, %3$s FROM ('
                       ' SELECT DISTINCT ON (new_id) * FROM ea_imp_level WHERE new_id > %4$s'
                       '  ORDER BY new_id, ord DESC) v ORDER BY v.new_id',
                       v_table, v_set, v_vals, v_base);
        DELETE FROM ea_imp_mark m USING ea_imp_level x
         WHERE x.new_id <= v_base AND m.table_name = v_table AND m.item_id = x.new_id;
        INSERT INTO ea_imp_map (src, id) SELECT src, new_id FROM ea_imp_level;
        DROP TABLE ea_imp_level;
    END LOOP;
    DROP TABLE ea_imp_rows, ea_imp_map, ea_imp_top;
END
$$;
