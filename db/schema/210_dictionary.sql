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

-- What a dictionary import reads of a server's dictionary: group entities, the parse key of an
-- entity in a context, the field's description, access, group and data source, the data
-- sources and field groups, the technologies and the technologies of each field.
ALTER TABLE cvn_entity ADD COLUMN IF NOT EXISTS isgroup char(1);
ALTER TABLE cvn_entity_context ADD COLUMN IF NOT EXISTS parsekey varchar(255);
ALTER TABLE cvd_field_def ADD COLUMN IF NOT EXISTS field_desc varchar(4000);
ALTER TABLE cvd_field_def ADD COLUMN IF NOT EXISTS field_access char(1);
ALTER TABLE cvd_field_def ADD COLUMN IF NOT EXISTS field_group_id integer;
ALTER TABLE cvd_field_def ADD COLUMN IF NOT EXISTS datasource_id integer;

CREATE TABLE IF NOT EXISTS cvd_data_source (
    datasource_id      integer PRIMARY KEY,
    datasource_name    varchar(255) NOT NULL,
    datasource_app_ctx integer
);

CREATE TABLE IF NOT EXISTS cvd_field_group (
    field_group_id    integer PRIMARY KEY,
    field_group_name  varchar(255) NOT NULL,
    field_group_short varchar(64)
);

CREATE TABLE IF NOT EXISTS cvd_technology (
    tech_id   integer PRIMARY KEY,
    tech_name varchar(255) NOT NULL,
    tech_char char(1) NOT NULL,
    tech_desc varchar(4000)
);

CREATE TABLE IF NOT EXISTS cvd_field_tech (
    field_id integer NOT NULL,
    tech_id  integer NOT NULL,
    PRIMARY KEY (field_id, tech_id)
);

-- The text with every control character (codes 1 to 31 and 127) written as a blank.
CREATE OR REPLACE FUNCTION cv_replace_unprintable_chars(t text) RETURNS text
    LANGUAGE sql IMMUTABLE AS
$$ SELECT translate(t,
       chr(1) || chr(2) || chr(3) || chr(4) || chr(5) || chr(6) || chr(7) || chr(8) || chr(9) ||
       chr(10) || chr(11) || chr(12) || chr(13) || chr(14) || chr(15) || chr(16) || chr(17) ||
       chr(18) || chr(19) || chr(20) || chr(21) || chr(22) || chr(23) || chr(24) || chr(25) ||
       chr(26) || chr(27) || chr(28) || chr(29) || chr(30) || chr(31) || chr(127),
       repeat(' ', 32)) $$;

-- The technology characters of a field, in the order of the technologies' ids.
CREATE OR REPLACE FUNCTION get_field_tech_mask(p_field_id integer) RETURNS text
    LANGUAGE sql STABLE AS
$$ SELECT coalesce(string_agg(t.tech_char, '' ORDER BY t.tech_id), '')
     FROM cvd_field_tech ft JOIN cvd_technology t ON t.tech_id = ft.tech_id
    WHERE ft.field_id = p_field_id $$;

-- cv_dictionary_schema.scenario_instances(scenario, entity): the one selection of a
-- scenario's instances of one entity, shared by every caller that fills
-- cvda_scenario_instance_tmp (they insert what it answers). The instances of the entity under
-- the scenario's pm_scenario_instance rows (the listed instances and everything below them in
-- cvn_instance_context), or every instance of the entity when the scenario lists none (a
-- null scenario lists none). Answers instance_id, entity_id, fullkey, localkey,
-- parentinstance_id, each instance once.
CREATE SCHEMA IF NOT EXISTS cv_dictionary_schema;
-- The earlier two-integer name: the procedure call below refuses a name defined twice.
DROP FUNCTION IF EXISTS cv_dictionary_schema.parse_scenario(integer, integer);
CREATE OR REPLACE FUNCTION cv_dictionary_schema.scenario_instances(scenario integer, entity integer)
RETURNS TABLE (instance_id integer, entity_id integer, fullkey varchar, localkey varchar,
               parentinstance_id integer)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN QUERY
        WITH RECURSIVE under (id) AS (
            SELECT s.instance_id FROM pm_scenario_instance s
             WHERE s.scenario_id = scenario_instances.scenario
            UNION
            SELECT c.instance_id FROM cvn_instance_context c JOIN under u ON c.parentinstance_id = u.id
        )
        SELECT DISTINCT ON (c.instance_id) c.instance_id, c.entity_id, c.fullkey::varchar,
               c.localkey::varchar, c.parentinstance_id
          FROM cvn_instance_context c
         WHERE c.entity_id = scenario_instances.entity
           AND (NOT EXISTS (SELECT 1 FROM pm_scenario_instance s
                             WHERE s.scenario_id = scenario_instances.scenario)
                OR c.instance_id IN (SELECT id FROM under))
         ORDER BY c.instance_id;
END
$$;

-- cv_dictionary_schema.parse_scenario(scenario, entity name): empties the session's
-- cvda_scenario_instance_tmp and fills it with the scenario's instances of the named entity
-- (scenario_instances) and every ancestor of each up to the root, each instance once. Raises
-- when the scenario or the entity does not exist. The temporaries are made by
-- rg_common.initialize() when missing.
CREATE OR REPLACE FUNCTION cv_dictionary_schema.parse_scenario(scenario integer, entity text)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_entity integer;
BEGIN
    PERFORM rg_common.initialize();
    IF NOT EXISTS (SELECT 1 FROM PM_Scenario p WHERE p.Id = parse_scenario.scenario) THEN
        RAISE EXCEPTION 'No scenario with id %', parse_scenario.scenario;
    END IF;
    SELECT min(e.entity_id) INTO v_entity FROM cvn_entity e WHERE e.entity_name = parse_scenario.entity;
    IF v_entity IS NULL THEN
        RAISE EXCEPTION 'No entity named %', parse_scenario.entity;
    END IF;
    TRUNCATE cvda_scenario_instance_tmp;
    INSERT INTO cvda_scenario_instance_tmp (instance_id, entity_id, fullkey, localkey, parentinstance_id)
        WITH RECURSIVE chain (instance_id, entity_id, fullkey, localkey, parentinstance_id) AS (
            SELECT i.instance_id, i.entity_id, i.fullkey, i.localkey, i.parentinstance_id
              FROM cv_dictionary_schema.scenario_instances(parse_scenario.scenario, v_entity) i
            UNION
            SELECT c.instance_id, c.entity_id, c.fullkey::varchar, c.localkey::varchar,
                   c.parentinstance_id
              FROM cvn_instance_context c JOIN chain ch ON c.instance_id = ch.parentinstance_id
        )
        SELECT DISTINCT ON (ch.instance_id) ch.instance_id, ch.entity_id, ch.fullkey,
               ch.localkey, ch.parentinstance_id
          FROM chain ch
         ORDER BY ch.instance_id;
    ANALYZE cvda_scenario_instance_tmp;
END
$$;

-- The join graph of user-defined reports: each row joins a child table of an entity to its
-- parent table on one pair of columns (field_seq counts the pairs of one join from 1). One
-- tree per dictionary, rooted at rg_dtscope of entity 9999, which the dictionary itself does
-- not hold. Ids are kept as text, as the planner reads them; message tables are named in
-- upper case (the report types' filters compare exactly).
CREATE TABLE IF NOT EXISTS cvd_udr_joins (
    child_entity  varchar(32)  NOT NULL,
    child_table   varchar(128) NOT NULL,
    parent_entity varchar(32),
    parent_table  varchar(128),
    child_field   varchar(128),
    parent_field  varchar(128),
    field_seq     integer      NOT NULL DEFAULT 1
);

-- cv_network.get_entity(name): the id of the entity of that exact name (the lowest when
-- several share it), null when there is none.
CREATE SCHEMA IF NOT EXISTS cv_network;
CREATE OR REPLACE FUNCTION cv_network.get_entity(p_name varchar) RETURNS integer
    LANGUAGE sql STABLE AS
$$ SELECT min(e.entity_id) FROM cvn_entity e WHERE e.entity_name = p_name $$;

-- cv_dictionary_schema.Parse_Scenario_RW(scenario): the one-argument form of the shared
-- scenario_instances above. Empties the session's cvda_scenario_instance_tmp and fills it with
-- the scenario's instances of every entity listed in the session's cvda_entitylist_tmp
-- (through scenario_instances per entity, so both callers select the same instances). The
-- temporaries are made by rg_common.initialize() when missing.
CREATE OR REPLACE FUNCTION cv_dictionary_schema.Parse_Scenario_RW(scenario integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM rg_common.initialize();
    TRUNCATE cvda_scenario_instance_tmp;
    INSERT INTO cvda_scenario_instance_tmp (instance_id, entity_id, fullkey, localkey, parentinstance_id)
        SELECT p.instance_id, p.entity_id, p.fullkey, p.localkey, p.parentinstance_id
          FROM (SELECT DISTINCT e.entity_id FROM cvda_entitylist_tmp e WHERE e.entity_id IS NOT NULL) l
          CROSS JOIN LATERAL cv_dictionary_schema.scenario_instances(Parse_Scenario_RW.scenario, l.entity_id) p;
    ANALYZE cvda_scenario_instance_tmp;
END
$$;
