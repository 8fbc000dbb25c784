-- The time-series calendar: a named sequence of timestamps anchor + k steps (every
-- integer k, before the anchor too), the step given by the frequency code (0 second,
-- 1 minute, 2 hour, 3 day, 4 week, 5 month, 6 quarter, 7 year; months are added as
-- k x interval '1 month' is added to the anchor). Stamp k is on when pattern flag
-- (k mod pattern length) is 1, and off before min_time or after max_time when those
-- are set; off-exceptions remove equal stamps, on-exceptions add theirs.
-- Calendar tables are typed tables:
--   CREATE TABLE t OF cvts.calendar (name WITH OPTIONS CONSTRAINT calkey PRIMARY KEY)
CREATE SCHEMA IF NOT EXISTS cvts;

-- Made once: a type has no IF NOT EXISTS.
DO $$
BEGIN
    IF to_regtype('cvts.calendar') IS NULL THEN
        CREATE TYPE cvts.calendar AS (
            caltype        integer,
            name           text,
            frequency      integer,
            pattern        smallint[],
            anchor         timestamp(0),
            min_time       timestamp(0),
            max_time       timestamp(0),
            off_exceptions timestamp(0)[],
            on_exceptions  timestamp(0)[]
        );
    END IF;
END
$$;

-- The calendar's step; a code without a step (U0250 -> 20250) and an empty pattern
-- (U0251 -> 20251) are refused.
CREATE OR REPLACE FUNCTION cvts.calendar_step(c cvts.calendar) RETURNS interval
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    IF c.pattern IS NULL OR cardinality(c.pattern) = 0 THEN
        RAISE EXCEPTION 'calendar "%" has an empty pattern', c.name USING ERRCODE = 'U0251';
    END IF;
    CASE c.frequency
        WHEN 0 THEN RETURN interval '1 second';
        WHEN 1 THEN RETURN interval '1 minute';
        WHEN 2 THEN RETURN interval '1 hour';
        WHEN 3 THEN RETURN interval '1 day';
        WHEN 4 THEN RETURN interval '7 days';
        WHEN 5 THEN RETURN interval '1 month';
        WHEN 6 THEN RETURN interval '3 months';
        WHEN 7 THEN RETURN interval '12 months';
        ELSE
            RAISE EXCEPTION 'calendar "%": frequency % has no step', c.name, c.frequency
                USING ERRCODE = 'U0250';
    END CASE;
END
$$;

-- The calendar's stamps in [lo, hi] (both ends count), ascending; none when lo > hi.
-- The candidate steps come from one series over the k that can fall in the range.
CREATE OR REPLACE FUNCTION cvts.timestamps_between(c cvts.calendar, lo timestamp, hi timestamp)
RETURNS SETOF timestamp
LANGUAGE plpgsql STABLE AS $$
DECLARE
    step   interval := cvts.calendar_step(c);
    months integer  := extract(year FROM step)::integer * 12 + extract(month FROM step)::integer;
    len    integer  := cardinality(c.pattern);
    kmin   bigint;
    kmax   bigint;
    secs   numeric;
BEGIN
    IF lo IS NULL OR hi IS NULL OR lo > hi THEN
        RETURN;
    END IF;
    IF c.anchor IS NOT NULL THEN
        IF months = 0 THEN
            secs := extract(epoch FROM step);
            kmin := ceil(extract(epoch FROM (lo - c.anchor)) / secs);
            kmax := floor(extract(epoch FROM (hi - c.anchor)) / secs);
        ELSE
            -- Month arithmetic clamps to the month's end: widen by one step each side and
            -- let the range test below decide.
            kmin := floor(((extract(year FROM lo) - extract(year FROM c.anchor)) * 12
                           + extract(month FROM lo) - extract(month FROM c.anchor)) / months) - 1;
            kmax := floor(((extract(year FROM hi) - extract(year FROM c.anchor)) * 12
                           + extract(month FROM hi) - extract(month FROM c.anchor)) / months) + 1;
        END IF;
    END IF;
    RETURN QUERY
        SELECT s.t FROM (
            SELECT c.anchor + k * step AS t
            FROM generate_series(kmin, kmax) AS k
            WHERE c.pattern[((k % len) + len) % len + 1] = 1
        ) s
        WHERE s.t BETWEEN lo AND hi
          AND (c.min_time IS NULL OR s.t >= c.min_time)
          AND (c.max_time IS NULL OR s.t <= c.max_time)
          AND NOT (s.t = ANY (coalesce(c.off_exceptions, '{}')))
        UNION
        SELECT e FROM unnest(c.on_exceptions) AS e WHERE e BETWEEN lo AND hi
        ORDER BY 1;
END
$$;

CREATE OR REPLACE FUNCTION cvts.num_timestamps_between(c cvts.calendar, lo timestamp, hi timestamp)
RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT count(*)::integer FROM cvts.timestamps_between(c, lo, hi)
$$;
