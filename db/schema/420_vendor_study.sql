-- The vendor study program's tables: the study task list (one row per study task, its id
-- the task's id in active_task), the studies' polling settings, and the registration of
-- a study task's steering file as its spool file.

-- One study task: its category ("HOM Study", "PLM Study", "RF Call Trace Study",
-- "VCSA Study", "ADMIN"), study name, scenario, duration and retrieve delay in minutes,
-- whether configuration files are made ('Y'/'N'), the data file on the operations host, the
-- distinguished name and polling interval, and a user's stop request ('Y' once asked).
CREATE TABLE IF NOT EXISTS qsx_tasklist (
    id               integer PRIMARY KEY,
    studytype        varchar(64) NOT NULL,
    studyname        varchar(256),
    scenarioid       integer,
    duration         integer DEFAULT 0,
    createfiles      char(1) DEFAULT 'N',
    datafile         varchar(1024),
    dn               varchar(1024),
    polling_interval integer,
    retrieve_delay   integer DEFAULT 0,
    stop_request     char(1) DEFAULT 'N'
);

-- The polling interval of a study.
CREATE TABLE IF NOT EXISTS qsx_study (
    id               integer PRIMARY KEY,
    polling_interval integer
);

-- Registers the steering file of a study task as its spool file: afterwards exactly one
-- row holds that task and file (a second registration of the same file adds none); the
-- task's job is filled in.
CREATE OR REPLACE FUNCTION QSX_UpdateSpoolFile(task integer, file text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    IF task IS NULL OR file IS NULL OR file = '' THEN
        RAISE EXCEPTION 'QSX_UpdateSpoolFile needs a task and a file name' USING ERRCODE = 'U0420';
    END IF;
    -- The same registration as a report task's spool file.
    PERFORM RG_UpdateSpoolFile(task, file);
END
$$;
