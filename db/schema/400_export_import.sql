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

-- The export's rows of one session: exp_dest_tmp one row per exported row (its id, its
-- parent's id, its table and its data), exp_def_tmp the columns of each exported table in
-- order. They shadow the permanent tables of the same names.
CREATE OR REPLACE FUNCTION cvcompat.session_init_400() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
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

-- The importing user: found by name, or made. The description and the flag are kept for
-- the callers' argument list; pm_user has no column for them.
CREATE OR REPLACE FUNCTION EA_FindOrCreateUser(p_name text, p_desc text, p_flag text)
RETURNS integer LANGUAGE plpgsql AS $$
DECLARE
    v_id integer;
BEGIN
    IF p_name IS NULL OR p_name = '' THEN
        RAISE EXCEPTION 'EA_FindOrCreateUser needs a user name';
    END IF;
    LOCK TABLE pm_user IN SHARE ROW EXCLUSIVE MODE;
    v_id := cv_client.get_user_id(p_name);
    IF v_id IS NULL THEN
        SELECT coalesce(max(id), 0) + 1 INTO v_id FROM pm_user;
        INSERT INTO pm_user (id, name) VALUES (v_id, p_name);
    END IF;
    RETURN v_id;
END
$$;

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
        SELECT min(f.Id) INTO v_id FROM PM_Folder f
         WHERE f.Name = v_name AND f.ParentId IS NOT DISTINCT FROM v_parent;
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
-- mark; any other is made with the next free id.
CREATE OR REPLACE FUNCTION EA_IMP.IMP(p_user text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    r       record;
    v_table text;
    v_link  text;
    v_cols  text[];
    v_items text[];
    v_obj   jsonb;
    v_map   jsonb := '{}'::jsonb;
    v_list  text;
    v_id    integer;
    v_par   integer;
    v_done  integer := 0;
    v_all   integer;
BEGIN
    FOR r IN
        WITH RECURSIVE walk (id, p_id, table_name, data, depth, seen) AS (
            SELECT d.id, d.p_id, d.table_name, d.data, 0, ARRAY[d.id::text]
              FROM exp_dest_tmp d
             WHERE coalesce(d.p_id, '') = ''
            UNION ALL
            SELECT d.id, d.p_id, d.table_name, d.data, w.depth + 1, w.seen || d.id::text
              FROM exp_dest_tmp d
              JOIN walk w ON d.p_id = w.id
             WHERE d.id::text <> ALL (w.seen)
        )
        SELECT * FROM walk ORDER BY depth, id
    LOOP
        v_table := lower(r.table_name);
        v_link := CASE v_table WHEN 'pm_folder' THEN 'parentid'
                               WHEN 'pm_report' THEN 'folderid' END;
        IF v_link IS NULL THEN
            RAISE EXCEPTION 'Invalid export data in row %: table %', r.id, r.table_name;
        END IF;
        SELECT array_agg(lower(d.column_name) ORDER BY d.ordinal) INTO v_cols
          FROM exp_def_tmp d WHERE lower(d.table_name) = v_table;
        IF v_cols IS NULL OR 'id' = ANY (v_cols) OR NOT (v_link = ANY (v_cols)) THEN
            RAISE EXCEPTION 'Invalid export data in row %: columns of %', r.id, r.table_name;
        END IF;
        v_items := ea_imp.parse_data(r.id, r.data);
        IF cardinality(v_items) <> cardinality(v_cols) THEN
            RAISE EXCEPTION 'Invalid export data in row %: %', r.id, r.data;
        END IF;
        v_obj := '{}'::jsonb;
        FOR i IN 1 .. cardinality(v_cols) LOOP
            v_obj := v_obj || jsonb_build_object(v_cols[i], v_items[i]);
        END LOOP;
        IF coalesce(r.p_id, '') <> '' THEN
            v_par := (v_map ->> r.p_id)::integer;
        ELSE
            v_par := ea_imp.folder_by_path(p_user, v_obj ->> v_link);
        END IF;
        v_obj := v_obj || jsonb_build_object(v_link, v_par);
        EXECUTE format('SELECT min(t.id) FROM %I t WHERE t.name IS NOT DISTINCT FROM $1'
                       ' AND t.%I IS NOT DISTINCT FROM $2', v_table, v_link)
            INTO v_id USING v_obj ->> 'name', v_par;
        SELECT string_agg(format('%I', c), ', ') INTO v_list FROM unnest(v_cols) c;
        IF v_id IS NOT NULL THEN
            EXECUTE format('UPDATE %I SET (%s) = (SELECT %s FROM jsonb_populate_record(NULL::%I, $1))'
                           ' WHERE id = $2', v_table, v_list, v_list, v_table)
                USING v_obj, v_id;
            DELETE FROM ea_imp_mark WHERE table_name = v_table AND item_id = v_id;
        ELSE
            EXECUTE format('SELECT coalesce(max(id), 0) + 1 FROM %I', v_table) INTO v_id;
            EXECUTE format('INSERT INTO %I (id, %s) SELECT $2, %s FROM jsonb_populate_record(NULL::%I, $1)',
                           v_table, v_list, v_list, v_table)
                USING v_obj, v_id;
        END IF;
        v_map := v_map || jsonb_build_object(r.id, v_id);
        v_done := v_done + 1;
    END LOOP;
    SELECT count(*) INTO v_all FROM exp_dest_tmp;
    IF v_done <> v_all THEN
        RAISE EXCEPTION 'Invalid export data: % of % rows have no parent among the rows',
            v_all - v_done, v_all;
    END IF;
END
$$;
