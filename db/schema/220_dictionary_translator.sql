-- The user-defined counters (UDCs) with what their validation found, the dependencies
-- between calculated fields, and the time-aggregated fields that UDC formulas name.

CREATE TABLE IF NOT EXISTS cvd_udc_def (
    field_id   integer PRIMARY KEY REFERENCES cvd_field_def (field_id),
    entity_id  integer,
    status     char(1),
    udc_source varchar(4000),
    calc_source varchar(4000),
    error_msg  varchar(4000),
    complex    char(1)
);

-- Two halves: system calculations (is_udc 0) and UDCs (is_udc 1), each replaced as a whole.
-- A registration row has no parent.
CREATE TABLE IF NOT EXISTS cvd_dict_field_depend (
    parent_field_id integer,
    child_field_id  integer NOT NULL,
    is_udc          integer NOT NULL
);
CREATE INDEX IF NOT EXISTS cvd_dict_field_depend_udc ON cvd_dict_field_depend (is_udc);
CREATE UNIQUE INDEX IF NOT EXISTS cvd_dict_field_depend_row
    ON cvd_dict_field_depend ((coalesce(parent_field_id, -1)), child_field_id, is_udc);

CREATE SEQUENCE IF NOT EXISTS cvd_field_id_seq START 1000000;

CREATE SCHEMA IF NOT EXISTS cv_dictionary;

-- The field of an entity's counter aggregated over time by a function ("TAvg",
-- "TStddev"): found, or made once (its name is the counter's + "_" + the function in
-- lower case), with its id. An unknown entity or counter is an error. The find_ form only
-- looks (for a build that may not write): a field not made yet is an error.
CREATE OR REPLACE FUNCTION cv_dictionary.find_time_function_field(entity text, field text, func text,
                                                       OUT fieldid integer, OUT return_value text)
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_entity integer;
BEGIN
    SELECT e.entity_id INTO v_entity FROM cvn_entity e WHERE lower(e.entity_name) = lower(entity);
    return_value := field || '_' || lower(func);
    SELECT f.field_id INTO fieldid
      FROM cvd_field_def f JOIN cvd_dict_name n ON n.field_id = f.field_id AND n.namespace_id = 0
     WHERE f.entity_id = v_entity AND n.name = return_value;
    IF fieldid IS NULL THEN
        RAISE EXCEPTION 'No field % of entity % yet', return_value, entity;
    END IF;
END;
$$;

CREATE OR REPLACE FUNCTION cv_dictionary.get_time_function_field(entity text, field text, func text,
                                                      OUT fieldid integer, OUT return_value text)
LANGUAGE plpgsql AS $$
DECLARE
    v_entity  integer;
    v_counter integer;
BEGIN
    SELECT e.entity_id INTO v_entity FROM cvn_entity e WHERE lower(e.entity_name) = lower(entity);
    IF v_entity IS NULL THEN
        RAISE EXCEPTION 'Unknown entity %', entity;
    END IF;
    SELECT f.field_id INTO v_counter
      FROM cvd_field_def f JOIN cvd_dict_name n ON n.field_id = f.field_id AND n.namespace_id = 0
     WHERE f.entity_id = v_entity AND n.name = field;
    IF v_counter IS NULL THEN
        RAISE EXCEPTION 'Unknown counter % of entity %', field, entity;
    END IF;
    return_value := field || '_' || lower(func);
    -- One maker at a time per name, so two builds never make the field twice.
    PERFORM pg_advisory_xact_lock(hashtext(v_entity || '.' || return_value));
    SELECT f.field_id INTO fieldid
      FROM cvd_field_def f JOIN cvd_dict_name n ON n.field_id = f.field_id AND n.namespace_id = 0
     WHERE f.entity_id = v_entity AND n.name = return_value;
    IF fieldid IS NULL THEN
        fieldid := nextval('cvd_field_id_seq');
        INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator)
        VALUES (fieldid, v_entity, CASE WHEN func = 'TAvg' THEN 'a' ELSE 'd' END, 'u');
        INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (fieldid, 0, return_value);
    END IF;
END;
$$;
