-- Report definitions. The date-time scope of a report run is written, just before the
-- traffic gateway's procedures run, into two session tables on the connection that then
-- runs those procedures: rg_dtscopedef_tmp (one definition row) and rg_calendardef_tmp
-- (the hour ranges of each calendar date). They are temporary tables of the session, made
-- by cvcompat.session_init(), which the kit calls whenever it opens a connection.

-- Oracle's to_date keeps the time of day; PostgreSQL's own drops it.
CREATE OR REPLACE FUNCTION cvcompat.to_date(p_text text, p_format text) RETURNS timestamp(0)
LANGUAGE sql STABLE STRICT AS $$
    SELECT pg_catalog.to_timestamp(p_text, p_format)::timestamp(0)
$$;

-- The session tables of one connection. cvcompat.session_init() runs one step per schema
-- file that needs session tables: each such file defines cvcompat.session_init_NNN() (NNN
-- its own number), which makes that file's tables when absent, and registers it by a row
-- in cvcompat.session_init_steps; the steps run in ord order. No file replaces
-- session_init() itself. The steps run once a session: the session setting
-- cvcompat.session_steps then holds how many ran, and a later call with as many steps
-- registered returns at once (a rolled-back set-up rolls the setting back with its tables).
CREATE TABLE IF NOT EXISTS cvcompat.session_init_steps (
    step text PRIMARY KEY,
    ord  integer NOT NULL
);

-- Marks a temporary table that an insert wrote (the statement trigger cv_session_used, which
-- the first renewal of a session gives its tables): the session setting
-- cvcompat.session_used lists their ids, so that a later renewal (cvcompat.session_reset)
-- empties those and leaves the others alone.
CREATE OR REPLACE FUNCTION cvcompat.session_mark_used() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    used text := current_setting('cvcompat.session_used', true);
BEGIN
    IF used IS NULL OR used = '' THEN
        PERFORM set_config('cvcompat.session_used', TG_RELID::text, false);
    ELSIF NOT TG_RELID::text = ANY (string_to_array(used, ',')) THEN
        PERFORM set_config('cvcompat.session_used', used || ',' || TG_RELID::text, false);
    END IF;
    RETURN NULL;
END
$$;

-- Gives every temporary table of the session that has none the trigger cv_session_used.
CREATE OR REPLACE FUNCTION cvcompat.session_track() RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    t record;
BEGIN
    FOR t IN SELECT c.oid::regclass AS name FROM pg_catalog.pg_class c
              WHERE c.relnamespace = pg_catalog.pg_my_temp_schema() AND c.relkind = 'r'
                AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger g
                                 WHERE g.tgrelid = c.oid AND g.tgname = 'cv_session_used') LOOP
        EXECUTE format('CREATE TRIGGER cv_session_used AFTER INSERT ON %s FOR EACH STATEMENT'
                       ' EXECUTE FUNCTION cvcompat.session_mark_used()', t.name);
    END LOOP;
END
$$;

CREATE OR REPLACE FUNCTION cvcompat.session_init() RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    s record;
    steps text := (SELECT count(*)::text FROM cvcompat.session_init_steps);
BEGIN
    IF current_setting('cvcompat.session_steps', true) = steps THEN
        RETURN;
    END IF;
    FOR s IN SELECT step FROM cvcompat.session_init_steps ORDER BY ord, step LOOP
        EXECUTE format('SELECT cvcompat.%I()', s.step);
    END LOOP;
    PERFORM set_config('cvcompat.session_steps', steps, false);
END
$$;

-- A kept session handed out again as a new one would be: the rows of all its temporary
-- tables gone (the tables stay) and its settings back to the session's start; the set-up
-- marks of session_init and rg_common.initialize stay, as their tables do. The tables
-- emptied are those an insert marked and, of the tables without the marking trigger, those
-- that hold pages; then those get the trigger (once a session: only kept sessions pay it).
CREATE OR REPLACE FUNCTION cvcompat.session_reset() RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    marks text[] := ARRAY['cvcompat.session_steps', 'rg_common.session_ready'];
    kept text[];
    used oid[] := string_to_array(NULLIF(current_setting('cvcompat.session_used', true), ''), ',')::oid[];
    names text;
BEGIN
    kept := ARRAY(SELECT current_setting(m, true) FROM unnest(marks) m);
    SELECT string_agg(c.oid::regclass::text, ', ') INTO names
      FROM pg_catalog.pg_class c
     WHERE c.relnamespace = pg_catalog.pg_my_temp_schema() AND c.relkind = 'r'
       AND (c.oid = ANY (used)
            OR (NOT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger g
                             WHERE g.tgrelid = c.oid AND g.tgname = 'cv_session_used')
                AND pg_catalog.pg_relation_size(c.oid) > 0));
    IF names IS NOT NULL THEN
        EXECUTE 'TRUNCATE ' || names || ' CASCADE';
    END IF;
    PERFORM cvcompat.session_track();
    RESET ALL;
    FOR i IN 1 .. array_length(marks, 1) LOOP
        IF kept[i] IS NOT NULL AND kept[i] <> '' THEN
            PERFORM set_config(marks[i], kept[i], false);
        END IF;
    END LOOP;
END
$$;

CREATE OR REPLACE FUNCTION cvcompat.session_init_240() RETURNS void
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

INSERT INTO cvcompat.session_init_steps (step, ord) VALUES ('session_init_240', 240)
    ON CONFLICT (step) DO NOTHING;

-- Busy hours and summaries computed once and stored: a row with a field is a stored
-- busy-hour definition (the field ranked over the cluster entity, ranks MinRank to
-- MaxRank), a row without one a stored summary; Span is the period letter of the stored
-- result, firstavail and lastavail the days for which stored data exists.
CREATE TABLE IF NOT EXISTS PM_BusyHour (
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

-- The report settings row of a report (PM_ReportSpec): its kind, flags, sort and graph types, ranks,
-- busy-hour and cluster settings, thresholds and trending periods.
CREATE TABLE IF NOT EXISTS PM_ReportSpec (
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
CREATE TABLE IF NOT EXISTS RG_TaskList (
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
CREATE OR REPLACE VIEW rg_usage_vw AS
    SELECT tl.owner AS userid,
           COALESCE(SUM(tf.sizeinbytes), 0) / 1048576.0 AS curusagemb
      FROM rg_tasklist tl
      JOIN task_filename tf ON tf.taskid = tl.id
     GROUP BY tl.owner;


-- The report-definition tables that the definition readers join. A report names its
-- template, scenario, settings row, destination, page set-up and date-time scope; a
-- report task's snapshot (RG_TaskList) names the same for the run, and its settings
-- snapshot is RG_SNAP_REPORT_ATTR. Flags are 'Y' or 'N'.
CREATE TABLE IF NOT EXISTS PM_Folder (
    Id       integer PRIMARY KEY,
    Name     varchar(255) NOT NULL,
    ParentId integer
);

CREATE TABLE IF NOT EXISTS PM_Template (
    Id        integer PRIMARY KEY,
    name      varchar(255),
    entity_id integer,
    folderId  integer
);

-- One column of a template; comment_attr_name names the dictionary column whose value
-- comments the field.
CREATE TABLE IF NOT EXISTS PM_TemplateField (
    TemplateId        integer NOT NULL,
    Ordinal           integer NOT NULL,
    field_id          integer,
    SortOrder         varchar(30),
    IsShown           char(1),
    comment_attr_name varchar(128),
    PRIMARY KEY (TemplateId, Ordinal)
);

-- The criteria of a template field, by ordinal (counted from 1).
CREATE TABLE IF NOT EXISTS PM_Filter (
    TemplateId   integer NOT NULL,
    FieldOrdinal integer NOT NULL,
    Ordinal      integer NOT NULL,
    Criteria     varchar(4000),
    PRIMARY KEY (TemplateId, FieldOrdinal, Ordinal)
);

CREATE TABLE IF NOT EXISTS PM_Scenario (
    Id       integer PRIMARY KEY,
    Name     varchar(255),
    Query_Id varchar(255),
    folderId integer
);
-- The scenario's kind: 'U' a user scenario, 'S' a system one.
ALTER TABLE PM_Scenario ADD COLUMN IF NOT EXISTS Type char(1);

-- The schedules of report jobs and their owners (pm_user, 230_report_support.sql).
CREATE TABLE IF NOT EXISTS PM_Schedule (
    Id     integer PRIMARY KEY,
    UserId integer
);

-- The group-by choices of report settings rows and the frequency of each.
CREATE TABLE IF NOT EXISTS PM_GroupBy (
    Id           integer PRIMARY KEY,
    GroupBy      varchar(255),
    frequency_id integer
);

CREATE TABLE IF NOT EXISTS PM_DimensionType (
    Id   integer PRIMARY KEY,
    Name varchar(30)
);

-- The busy-hour definitions that are predicted (PABH).
CREATE TABLE IF NOT EXISTS PM_PABH (
    Id integer PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS PM_FileFormat (
    Id          integer PRIMARY KEY,
    ExcelFormat char(1),
    FileFormat  integer,
    Name        varchar(255)
);

CREATE TABLE IF NOT EXISTS PM_Destination (
    Id        integer PRIMARY KEY,
    ToDisplay char(1),
    ToPrinter char(1),
    ToFile    char(1),
    Delimiter varchar(16),
    Directory varchar(1024),
    FormatId  integer
);

CREATE TABLE IF NOT EXISTS PM_PageSetup (
    Id             integer PRIMARY KEY,
    Orientation    varchar(30),
    ScalingType    varchar(30),
    ReductionRatio double precision,
    PagesWide      integer,
    PagesTall      integer,
    StyleSheet     varchar(1024),
    UserMacro      varchar(1024),
    SplitKey       varchar(255)
);

-- The reduction ratio is a fraction of the page (0.5); a cluster made when it was whole
-- numbers gets the wider type, whole values unchanged.
ALTER TABLE PM_PageSetup ALTER COLUMN ReductionRatio TYPE double precision;

-- A date-time scope: ScopeType 'C' is a calendar (absolute) scope whose dates are the
-- PM_Calendar rows; otherwise HowManyUnits TimeUnits back from the job time. DTPERIOD is
-- the length of a scope day in seconds.
CREATE TABLE IF NOT EXISTS PM_DTScope (
    Id               integer PRIMARY KEY,
    ScopeType        char(1),
    IncludeCurrent   char(1),
    SameHoursEachDay char(1),
    HolidaysOnly     char(1),
    IncludeHolidays  char(1),
    WeekendsOnly     char(1),
    IncludeWeekends  char(1),
    Sundays          char(1),
    Mondays          char(1),
    Tuesdays         char(1),
    Wednesdays       char(1),
    Thursdays        char(1),
    Fridays          char(1),
    Saturdays        char(1),
    DTPERIOD         integer,
    TimeUnit         char(1),
    HowManyUnits     integer,
    EXTENDRANGE      char(1)
);

-- The hour ranges (seconds of the day) of each date of a calendar scope.
CREATE TABLE IF NOT EXISTS PM_Calendar (
    Id           integer PRIMARY KEY,
    DTScopeId    integer NOT NULL,
    CalendarDate timestamp(0) NOT NULL,
    firstSeconds integer,
    lastSeconds  integer
);

CREATE TABLE IF NOT EXISTS PM_Holidays (
    Holiday timestamp(0) PRIMARY KEY
);

-- The hour ranges of a stored busy-hour definition (PM_BusyHour).
CREATE TABLE IF NOT EXISTS PM_HourRange (
    Id           integer PRIMARY KEY,
    busyHourId   integer NOT NULL,
    FirstSeconds integer,
    LastSeconds  integer
);

-- A report: the live name, file and folder, and the settings a task snapshots.
CREATE TABLE IF NOT EXISTS PM_Report (
    Id            integer PRIMARY KEY,
    Name          varchar(255),
    FileName      varchar(1024),
    folderId      integer,
    ScenarioId    integer,
    ReportType    varchar(30),
    ReportSpecId  integer,
    TemplateId    integer,
    DestinationId integer,
    PageSetupId   integer,
    DTScopeId     integer
);

-- The settings snapshot of a report task (name, value, position among equal names).
CREATE TABLE IF NOT EXISTS RG_SNAP_REPORT_ATTR (
    task_id integer NOT NULL,
    name    varchar(255) NOT NULL,
    seq     integer NOT NULL DEFAULT 0,
    value   varchar(4000),
    PRIMARY KEY (task_id, name, seq)
);

-- The folder path of a folder: the names from the root down, joined by "/"; NULL for an
-- unknown folder. A loop in the parent chain ends the walk.
CREATE SCHEMA IF NOT EXISTS cv_client;

CREATE OR REPLACE FUNCTION cv_client.get_folder_path(p_folder integer) RETURNS text
LANGUAGE sql STABLE AS $$
    WITH RECURSIVE up (Id, Name, ParentId, depth, seen) AS (
        SELECT f.Id, f.Name, f.ParentId, 0, ARRAY[f.Id]
          FROM PM_Folder f
         WHERE f.Id = p_folder
        UNION ALL
        SELECT f.Id, f.Name, f.ParentId, up.depth + 1, up.seen || f.Id
          FROM up
          JOIN PM_Folder f ON f.Id = up.ParentId
         WHERE f.Id <> ALL (up.seen)
    )
    SELECT string_agg(Name, '/' ORDER BY depth DESC) FROM up
$$;

-- A setting whose value is a dictionary field id, taken apart: the field's id, its name
-- in name set 0, its entity id and the entity's name. NULL when the value is not the id of
-- a known field.
CREATE SCHEMA IF NOT EXISTS cv_client_parse;

CREATE OR REPLACE FUNCTION cv_client_parse.field_of(p_value text) RETURNS integer
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN p_value ~ '^\s*[0-9]{1,9}\s*$' THEN trim(p_value)::integer END
$$;

CREATE OR REPLACE FUNCTION cv_client_parse.get_field_id(p_value text) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT f.field_id::text FROM cvd_field_def f
     WHERE f.field_id = cv_client_parse.field_of(p_value)
$$;

CREATE OR REPLACE FUNCTION cv_client_parse.get_field_name(p_value text) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT n.name FROM cvd_dict_name n
     WHERE n.field_id = cv_client_parse.field_of(p_value) AND n.namespace_id = 0
$$;

CREATE OR REPLACE FUNCTION cv_client_parse.get_entity_id(p_value text) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT f.entity_id::text FROM cvd_field_def f
     WHERE f.field_id = cv_client_parse.field_of(p_value)
$$;

CREATE OR REPLACE FUNCTION cv_client_parse.get_entity_name(p_value text) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT e.entity_name FROM cvd_field_def f
      JOIN cvn_entity e ON e.entity_id = f.entity_id
     WHERE f.field_id = cv_client_parse.field_of(p_value)
$$;

-- The value of one column of a field's dictionary row (cvd_field_def with its name set 0
-- name, headers included), named without regard to case; NULL when the field or the
-- column does not exist. The name is looked up as a key, never spliced into SQL.
CREATE SCHEMA IF NOT EXISTS templatefield_fx;

CREATE OR REPLACE FUNCTION templatefield_fx.get_column_value(p_field integer, p_column text)
RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT to_jsonb(d) ->> lower(p_column)
      FROM (SELECT f.*, n.name, n.report_header, n.report_header2
              FROM cvd_field_def f
              LEFT JOIN cvd_dict_name n ON n.field_id = f.field_id AND n.namespace_id = 0
             WHERE f.field_id = p_field) d
$$;

-- Busy-hour update tasks. A BH_ReportSpec row (Id = the update task's id) names its
-- busy-hour type, scenario and busy hour (PM_BusyHour); the job's schedule (active_job.Sched_FK)
-- names its parameter row; the calendar gives each date's first and last time slice,
-- counted from 1, of the BusyHourTimeSlices slices per day (PM_PRODUCT_INFO).
CREATE TABLE IF NOT EXISTS BH_ReportSpec (
    Id           integer PRIMARY KEY,
    busyhourtype varchar(30),
    scenarioid   integer,
    busyhourid   integer
);

CREATE TABLE IF NOT EXISTS BH_Parameter (
    Id           integer PRIMARY KEY,
    skip_missing char(1)
);

CREATE TABLE IF NOT EXISTS BH_Calendar (
    reportspecid integer NOT NULL,
    calendardate timestamp(0) NOT NULL,
    firsthour    integer,
    lasthour     integer,
    PRIMARY KEY (reportspecid, calendardate)
);

-- System properties of the product, by name.
CREATE TABLE IF NOT EXISTS PM_PRODUCT_INFO (
    property varchar(255) PRIMARY KEY,
    value    text
);

-- A report run directly rather than by a task: its main-table row names the report.
CREATE TABLE IF NOT EXISTS PM_DirectReport (
    Id       integer PRIMARY KEY,
    reportId integer
);

-- The entity of a dictionary name, as the field's (cvd_field_def.entity_id).
ALTER TABLE cvd_dict_name ADD COLUMN IF NOT EXISTS entity_id integer;

-- The remote server and the report of an enterprise report task (ea_reporttasklist).
ALTER TABLE rg_tasklist ADD COLUMN IF NOT EXISTS remoteserverid integer,
                        ADD COLUMN IF NOT EXISTS reportid integer;

-- The client machines that schedules name (an empty domain is NULL).
CREATE SEQUENCE IF NOT EXISTS sq_clientmachine;
CREATE TABLE IF NOT EXISTS pm_clientmachine (
    id          integer PRIMARY KEY,
    domain      varchar(255),
    machinename varchar(255)
);

-- The ids of scopes, calendar rows and destinations copied from another installation.
CREATE SEQUENCE IF NOT EXISTS sq_dtscope;
CREATE SEQUENCE IF NOT EXISTS sq_calendar;
CREATE SEQUENCE IF NOT EXISTS sq_destination;

-- The root folder (the first folder without a parent) and a folder's child of that name;
-- NULL when there is none.
CREATE OR REPLACE FUNCTION FS_LookupRootFolder() RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT min(Id) FROM PM_Folder WHERE ParentId IS NULL
$$;

CREATE OR REPLACE FUNCTION FS_LookupFolder(p_parent integer, p_name text) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT min(Id) FROM PM_Folder WHERE ParentId = p_parent AND Name = p_name
$$;

-- The kind of report a task wrote: 'X' after a tab-separated matrix report.
ALTER TABLE rg_tasklist ADD COLUMN IF NOT EXISTS reportkind char(1);

-- A folder or report is found by its place (name and parent folder) when a publisher's
-- import writes it, and a folder's reports by the folder.
CREATE INDEX IF NOT EXISTS pm_folder_place ON PM_Folder (Name, ParentId);
CREATE INDEX IF NOT EXISTS pm_report_place ON PM_Report (Name, folderId);
CREATE INDEX IF NOT EXISTS pm_report_folder ON PM_Report (folderId);

-- Configuration report tasks (the task query of the configuration report program): the
-- task's report type and channel-set plan, its file and report names; the job list that
-- names the scheduling user; the configuration templates (a template id of 100 or less is
-- a scenario report, 101 to 199 an entity report of entity_id, 200 and above a map); and
-- the report's channel, domain scenario, map radius scale and its two flags ('Y' or 'N').
ALTER TABLE rg_tasklist ADD COLUMN IF NOT EXISTS reporttypeid integer,
                        ADD COLUMN IF NOT EXISTS chansetplanid integer,
                        ADD COLUMN IF NOT EXISTS filename varchar(1024),
                        ADD COLUMN IF NOT EXISTS reportname varchar(255);

CREATE TABLE IF NOT EXISTS rg_joblist (
    id             integer PRIMARY KEY,
    scheduleuserid integer
);

CREATE TABLE IF NOT EXISTS pm_cfgtpl (
    id        integer PRIMARY KEY,
    name      varchar(255),
    category  varchar(255),
    type      varchar(30),
    entity_id integer
);

ALTER TABLE pm_report ADD COLUMN IF NOT EXISTS channelnumber integer,
                      ADD COLUMN IF NOT EXISTS domainscenarioid integer,
                      ADD COLUMN IF NOT EXISTS mapradiusscale numeric,
                      ADD COLUMN IF NOT EXISTS testchannels varchar(8),
                      ADD COLUMN IF NOT EXISTS equippedonly varchar(8);
