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
CREATE INDEX IF NOT EXISTS ea_dd_field_version ON ea_dd_field (version_id, mode);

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
CREATE OR REPLACE FUNCTION ea_dd.ea_find_module_instance(p_version integer, p_digest bigint,
                                                         p_create integer DEFAULT 0)
    RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v integer;
BEGIN
    SELECT id INTO v FROM ea_dd_module_instance WHERE version_id = p_version AND digest = p_digest;
    IF v IS NULL AND p_create = 1 THEN
        INSERT INTO ea_dd_module_instance (version_id, digest) VALUES (p_version, p_digest)
            RETURNING id INTO v;
    END IF;
    RETURN v;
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

-- The session tables the import fills per module; no row outlives the transaction.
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
