-- Report definitions. The date-time scope of a report run is written, just before the
-- traffic gateway's procedures run, into two session tables on the connection that then
-- runs those procedures: rg_dtscopedef_tmp (one definition row) and rg_calendardef_tmp
-- (the hour ranges of each calendar date). They are temporary tables of the session, made
-- by cvcompat.session_init(), which the kit calls whenever it opens a connection.

-- Oracle's to_date keeps the time of day; PostgreSQL's own drops it.
CREATE FUNCTION cvcompat.to_date(p_text text, p_format text) RETURNS timestamp(0)
LANGUAGE sql STABLE STRICT AS $$
    SELECT pg_catalog.to_timestamp(p_text, p_format)::timestamp(0)
$$;

-- The session tables of one connection. Later schema files that add session tables
-- replace this function with one that makes theirs as well.
CREATE OR REPLACE FUNCTION cvcompat.session_init() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS rg_dtscopedef_tmp (
        scopetype        char(1),
        timeunit         char(1),
        howmanyunits     integer,
        includecurrent   char(1),
        samehourseachday char(1),
        includeholidays  char(1),
        holidaysonly     char(1),
        includeweekends  char(1),
        weekendsonly     char(1),
        dtperiod         integer,
        extendrange      char(1),
        quickrange       char(1),
        sundays          char(1),
        mondays          char(1),
        tuesdays         char(1),
        wednesdays       char(1),
        thursdays        char(1),
        fridays          char(1),
        saturdays        char(1)
    );
    CREATE TEMP TABLE IF NOT EXISTS rg_calendardef_tmp (
        calendardate timestamp(0),
        firstseconds integer,
        lastseconds  integer
    );
END
$$;

-- The frequencies of loader file types (cv_file_control.frequency_id); seconds is the
-- period, empty for a daily one.
CREATE TABLE IF NOT EXISTS cv_frequency (
    frequency_id integer PRIMARY KEY,
    tag          varchar(32)
);
ALTER TABLE cv_frequency ADD COLUMN IF NOT EXISTS seconds integer;
