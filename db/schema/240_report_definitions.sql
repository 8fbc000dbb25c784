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

-- Busy hours and summaries computed once and stored: a row with a field is a stored
-- busy-hour definition (the field ranked over the cluster entity, ranks MinRank to
-- MaxRank), a row without one a stored summary; Span is the period letter of the stored
-- result, firstavail and lastavail the days for which stored data exists.
CREATE TABLE PM_BusyHour (
    Id                integer PRIMARY KEY,
    name              varchar(255),
    Span              char(1),
    cluster_entity_id integer,
    field_id          integer,
    firstavail        timestamp(0),
    lastavail         timestamp(0),
    MinRank           integer,
    MaxRank           integer
);

-- The report specification of a report: its kind, flags, sort and graph types, ranks,
-- busy-hour and cluster settings, thresholds and trending periods.
CREATE TABLE PM_ReportSpec (
    Id                   integer PRIMARY KEY,
    ReportKind           char(1),
    DoIndividual         char(1),
    DoSummary            char(1),
    DoMissingData        char(1),
    IndSortType          varchar(30),
    SumSortType          varchar(30),
    IndGraphType         varchar(30),
    SumGraphType         varchar(30),
    DoStored             char(1),
    RangeMin             integer,
    RangeMax             integer,
    BHSCENARIO_ID        integer,
    cluster_entity_id    integer,
    field_id             integer,
    DN                   varchar(255),
    Threshold            double precision,
    CPFailCountTypeId    integer,
    FORECASTTHRESHOLD    double precision,
    CURRENTTHRESHOLD     double precision,
    FINALTHRESHOLD       double precision,
    CORRELATIONTHRESHOLD double precision,
    N1DAYS               integer,
    N2DAYS               integer,
    N3DAYS               integer,
    groupById            integer,
    busyHourId           integer,
    dimensionTypeId      integer
);

-- The report tasks of scheduled jobs: Id is the task id.
CREATE TABLE RG_TaskList (
    Id            integer PRIMARY KEY,
    ScenarioId    integer,
    ReportType    varchar(30),
    ReportSpecId  integer,
    TemplateId    integer,
    DestinationId integer,
    PageSetupId   integer,
    DTScopeId     integer
);

-- The frequencies of loader file types (cv_file_control.frequency_id) and of reports;
-- seconds is the period, empty for a daily one. The busy-hour frequency is tagged 'H'.
CREATE TABLE IF NOT EXISTS cv_frequency (
    frequency_id integer PRIMARY KEY,
    tag          varchar(32)
);
ALTER TABLE cv_frequency ADD COLUMN IF NOT EXISTS seconds integer;

-- The owner of a report task (and its job), for the usage of report files
-- (task_filename, db/schema/230_report_support.sql).
ALTER TABLE rg_tasklist ADD COLUMN IF NOT EXISTS jobid integer,
                        ADD COLUMN IF NOT EXISTS owner integer;

-- The megabytes of report files of each user's tasks.
CREATE VIEW rg_usage_vw AS
    SELECT tl.owner AS userid,
           COALESCE(SUM(tf.sizeinbytes), 0) / 1048576.0 AS curusagemb
      FROM rg_tasklist tl
      JOIN task_filename tf ON tf.taskid = tl.id
     GROUP BY tl.owner;

