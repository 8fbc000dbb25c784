-- Report support: the files report tasks write into the server's spool area, each user's
-- quota, the data dependencies of report tasks and the blocked state of a report task.

-- One row per report file of a task, or per file of a job (taskid NULL, job_addfile);
-- the sizes are written once the task has run.
-- "limit" ('Y' or 'N': more than 65536 lines) is a reserved word and is always quoted.
CREATE TABLE IF NOT EXISTS task_filename (
    id          integer PRIMARY KEY,
    filename    varchar(1024) NOT NULL,
    taskid      integer,
    jobid       integer,
    sizeinbytes bigint,
    sizeinrows  bigint,
    "limit"     char(1) DEFAULT 'N'
);
CREATE INDEX IF NOT EXISTS task_filename_taskid ON task_filename (taskid);
CREATE SEQUENCE IF NOT EXISTS task_filename_seq;

-- Registers the spool file of a report task: afterwards exactly one row holds that task
-- and file (a second registration of the same file adds none).
CREATE OR REPLACE FUNCTION RG_UpdateSpoolFile(task integer, file text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_keep integer;
BEGIN
    IF task IS NULL OR file IS NULL OR file = '' THEN
        RAISE EXCEPTION 'RG_UpdateSpoolFile needs a task and a file name' USING ERRCODE = 'U0230';
    END IF;
    SELECT min(id) INTO v_keep FROM task_filename WHERE taskid = task AND filename = file;
    IF v_keep IS NULL THEN
        INSERT INTO task_filename (id, filename, taskid, jobid)
        VALUES (nextval('task_filename_seq'), file, task,
                (SELECT a.job_id FROM active_task a WHERE a.task_id = task));
    ELSE
        DELETE FROM task_filename WHERE taskid = task AND filename = file AND id <> v_keep;
    END IF;
END
$$;

-- Adds a file to a task's files (a job log shared by the tasks of an enterprise job); the
-- job is the task's own when the task is known.
CREATE OR REPLACE FUNCTION Task_AddFile(task integer, file text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    IF task IS NULL OR file IS NULL OR file = '' THEN
        RAISE EXCEPTION 'Task_AddFile needs a task and a file name' USING ERRCODE = 'U0230';
    END IF;
    INSERT INTO task_filename (id, filename, taskid, jobid)
    VALUES (nextval('task_filename_seq'), file, task,
            (SELECT a.job_id FROM active_task a WHERE a.task_id = task));
END
$$;

-- Registers a file of a job that belongs to none of its tasks (the task logs).
CREATE OR REPLACE FUNCTION job_addfile(p_job integer, p_file text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    IF p_job IS NULL OR p_file IS NULL OR p_file = '' THEN
        RAISE EXCEPTION 'job_addfile needs a job and a file name' USING ERRCODE = 'U0230';
    END IF;
    INSERT INTO task_filename (id, filename, taskid, jobid)
    VALUES (nextval('task_filename_seq'), p_file, NULL, p_job);
END
$$;

-- The users of the report side; maxusagemb is the quota of their report files.
CREATE TABLE IF NOT EXISTS pm_user (
    id         integer PRIMARY KEY,
    name       varchar(64) NOT NULL,
    maxusagemb numeric
);

-- The file types of the loaders; frequency_id refers to cv_frequency.
CREATE TABLE IF NOT EXISTS cv_file_control (
    file_type_id varchar(64) PRIMARY KEY,
    frequency_id integer,
    file_type    varchar(64),
    entity_id    integer,
    entity_name  varchar(64)
);
-- What a dictionary import copies of a file type.
ALTER TABLE cv_file_control ADD COLUMN IF NOT EXISTS frequency varchar(64);
ALTER TABLE cv_file_control ADD COLUMN IF NOT EXISTS file_description varchar(255);
ALTER TABLE cv_file_control ADD COLUMN IF NOT EXISTS vendor varchar(64);
ALTER TABLE cv_file_control ADD COLUMN IF NOT EXISTS offset_minutes integer;

-- The data a report task depends on, as the process manager keeps it: entity instances
-- from loader sources over a time window. The instance id is kept as sent.
CREATE TABLE IF NOT EXISTS rg_data_depend (
    taskid          integer NOT NULL,
    instance_id     varchar(64) NOT NULL,
    firsttime       timestamp(0),
    lasttime        timestamp(0),
    loadersource_id integer NOT NULL
);
CREATE INDEX IF NOT EXISTS rg_data_depend_taskid ON rg_data_depend (taskid);

-- The loader sources whose loads are running now.
CREATE TABLE IF NOT EXISTS rg_loading_source (
    loadersource_id integer PRIMARY KEY
);

-- The blocked count of a report task: how many of the loader sources it depends on are
-- loading now (0: the task may read its data).
CREATE OR REPLACE FUNCTION cv_block_on_data_load(p_taskid integer) RETURNS integer
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_blocked integer;
BEGIN
    SELECT count(DISTINCT d.loadersource_id) INTO v_blocked
      FROM rg_data_depend d
      JOIN rg_loading_source l ON l.loadersource_id = d.loadersource_id
     WHERE d.taskid = p_taskid;
    RETURN v_blocked;
END;
$$;
