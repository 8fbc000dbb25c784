-- The loader's choice of the physical fact table, and Oracle's reading of two-digit years.

-- The fact table that receives a table's rows for a time stamp. PostgreSQL routes the rows
-- of a partitioned fact table to their partition itself, so the base table is the answer;
-- a site that splits its fact tables otherwise replaces this function.
CREATE SCHEMA IF NOT EXISTS cvd_traffic_redefinition;

CREATE OR REPLACE FUNCTION cvd_traffic_redefinition.get_loader_table(p_table text, p_tstamp text)
RETURNS text LANGUAGE sql STABLE AS $$
    SELECT p_table
$$;

-- Oracle's to_date: keeps the time of day, and reads RR as Oracle does (the two-digit year
-- in the century nearest the current year: in 2000-2049, 00-49 are 20yy and 50-99 19yy),
-- where PostgreSQL's RR and YY would give year 1 BC or 2050.
CREATE OR REPLACE FUNCTION cvcompat.to_date(p_text text, p_format text) RETURNS timestamp(0)
LANGUAGE plpgsql STABLE STRICT AS $$
DECLARE
    v_format text := p_format;
    v_round  boolean := false;
    v_stamp  timestamp(0);
    v_now    integer := extract(year FROM LOCALTIMESTAMP)::integer;
    v_two    integer;
    v_year   integer;
BEGIN
    IF upper(v_format) LIKE '%RRRR%' THEN
        v_format := regexp_replace(v_format, 'RRRR', 'YYYY', 'gi');
    ELSIF upper(v_format) LIKE '%RR%' THEN
        v_format := regexp_replace(v_format, 'RR', 'YY', 'gi');
        v_round := true;
    END IF;
    v_stamp := pg_catalog.to_timestamp(p_text, v_format)::timestamp(0);
    IF v_round THEN
        v_two := extract(year FROM v_stamp)::integer % 100;
        IF v_now % 100 < 50 THEN
            v_year := CASE WHEN v_two < 50 THEN v_now / 100 * 100 + v_two
                           ELSE v_now / 100 * 100 - 100 + v_two END;
        ELSE
            v_year := CASE WHEN v_two < 50 THEN v_now / 100 * 100 + 100 + v_two
                           ELSE v_now / 100 * 100 + v_two END;
        END IF;
        v_stamp := v_stamp + make_interval(years => v_year - extract(year FROM v_stamp)::integer);
    END IF;
    RETURN v_stamp;
END
$$;
