-- The import written row by row, each row looked up and written in turn: the reference that
-- the set-based EA_IMP.IMP is checked against (tests/importside_test.cpp).
CREATE FUNCTION pg_temp.imp_reference(p_user text) RETURNS void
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
