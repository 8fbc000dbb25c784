-- The task manager's running jobs and tasks, with the columns that the report definition
-- readers join: a job's time, time zone region and schedule; a task's job and the report
-- it runs (Sched_Task_Fk, a PM_Report id).
CREATE TABLE IF NOT EXISTS active_job (
    job_id integer PRIMARY KEY
);
ALTER TABLE active_job ADD COLUMN IF NOT EXISTS job_time timestamp(0),
                       ADD COLUMN IF NOT EXISTS tzregion varchar(64),
                       ADD COLUMN IF NOT EXISTS Sched_FK integer;

CREATE TABLE IF NOT EXISTS active_task (
    task_id integer PRIMARY KEY
);
ALTER TABLE active_task ADD COLUMN IF NOT EXISTS job_id integer,
                        ADD COLUMN IF NOT EXISTS Sched_Task_Fk integer;

-- The scheduler: the switch, the job types, the active queue, the status of jobs and
-- tasks, the schedules and the monitor that turns due schedules into queued jobs.
CREATE SCHEMA IF NOT EXISTS active;
CREATE SCHEMA IF NOT EXISTS status;
CREATE SCHEMA IF NOT EXISTS sched;
CREATE SCHEMA IF NOT EXISTS sched_general;

-- What a job and a task are when the scheduler made them.
ALTER TABLE active_job ADD COLUMN IF NOT EXISTS sniped integer,
                       ADD COLUMN IF NOT EXISTS cleanup_time timestamp(0),
                       ADD COLUMN IF NOT EXISTS schedule_id integer,
                       ADD COLUMN IF NOT EXISTS job_type integer;
ALTER TABLE active_task ADD COLUMN IF NOT EXISTS cleanup_time timestamp(0),
                        ADD COLUMN IF NOT EXISTS software_id integer;
CREATE INDEX IF NOT EXISTS active_task_job ON active_task (job_id);
CREATE INDEX IF NOT EXISTS active_job_schedule ON active_job (schedule_id);
CREATE SEQUENCE IF NOT EXISTS active_job_seq;
CREATE SEQUENCE IF NOT EXISTS active_task_seq;
-- The scheduler's own task ids lie above those the report side gives its task lists
-- (rg_tasklist ids, which report tasks use as their active_task ids), so the two never meet.
DO $$
BEGIN
    IF (SELECT seqmin FROM pg_sequence WHERE seqrelid = 'active_task_seq'::regclass) < 1000000000 THEN
        ALTER SEQUENCE active_task_seq MINVALUE 1000000000 START WITH 1000000000 RESTART WITH 1000000000;
    END IF;
END
$$;

-- The scheduler's switch: one row; 'Y' holds every schedule back.
CREATE TABLE IF NOT EXISTS sched_license (
    disabled char(1) NOT NULL DEFAULT 'N' CHECK (disabled IN ('Y', 'N'))
);
CREATE UNIQUE INDEX IF NOT EXISTS sched_license_one ON sched_license ((true));
INSERT INTO sched_license (disabled) SELECT 'N' WHERE NOT EXISTS (SELECT 1 FROM sched_license);

-- The task types: the program that runs a job of the type (NULL: its dequeue procedure
-- does the work), the procedure called when it is dequeued and when it has ended.
CREATE TABLE IF NOT EXISTS sched_job_types (
    job_type integer PRIMARY KEY,
    command  varchar(1024),
    snapshot varchar(256),
    postproc varchar(256)
);
-- Days a scheduled job of the type is kept before the purge may remove it (NULL: 7). On the
-- job type that runs report groups, report_software_id is the rg_software row of their
-- report tasks (the lowest such type takes the jobs of report-group schedules).
ALTER TABLE sched_job_types ADD COLUMN IF NOT EXISTS cleanup_days integer,
                            ADD COLUMN IF NOT EXISTS report_software_id integer;
CREATE OR REPLACE VIEW sched_job_types_vw AS
    SELECT job_type, command, snapshot, postproc FROM sched_job_types;

-- The active queue: entries wait per task type in the order they were queued.
CREATE TABLE IF NOT EXISTS active_queue (
    seq          bigserial PRIMARY KEY,
    task_type    integer NOT NULL,
    schedule_id  integer,
    job_id       integer,
    task_id      integer,
    message_code integer NOT NULL,
    sched_fk     integer,
    queued       timestamp(0) NOT NULL DEFAULT LOCALTIMESTAMP
);
CREATE INDEX IF NOT EXISTS active_queue_type_seq ON active_queue (task_type, seq);

-- The one way work is queued.
CREATE OR REPLACE FUNCTION active.enqueue(p_task_type integer, p_schedule_id integer,
                                          p_job_id integer, p_task_id integer,
                                          p_message_code integer, p_sched_fk integer)
RETURNS void LANGUAGE sql AS $$
    INSERT INTO active_queue (task_type, schedule_id, job_id, task_id, message_code, sched_fk)
    VALUES (p_task_type, p_schedule_id, p_job_id, p_task_id, p_message_code, p_sched_fk);
$$;

-- Takes the oldest entry of the task type that no other session holds: found 1 and the
-- entry's values, or found 0 and the inputs as they came. The caller commits.
CREATE OR REPLACE FUNCTION active.read_active_queue(INOUT p_task_type integer,
                                                    INOUT p_found integer,
                                                    INOUT p_schedule_id integer,
                                                    INOUT p_job_id integer,
                                                    INOUT p_task_id integer,
                                                    INOUT p_message_code integer,
                                                    INOUT p_sched_fk integer)
LANGUAGE plpgsql AS $$
DECLARE
    e active_queue%ROWTYPE;
BEGIN
    DELETE FROM active_queue
     WHERE seq = (SELECT q.seq FROM active_queue q
                   WHERE q.task_type = p_task_type
                   ORDER BY q.seq LIMIT 1 FOR UPDATE SKIP LOCKED)
    RETURNING * INTO e;
    IF e.seq IS NULL THEN
        p_found := 0;
        RETURN;
    END IF;
    p_found := 1;
    p_schedule_id := e.schedule_id;
    p_job_id := e.job_id;
    p_task_id := e.task_id;
    p_message_code := e.message_code;
    p_sched_fk := e.sched_fk;
END
$$;

-- The status of every job (task_id NULL) and of each of its tasks, and every call kept.
CREATE TABLE IF NOT EXISTS task_status (
    job_id      integer NOT NULL,
    task_id     integer,
    status_code integer,
    message     varchar(4000),
    started     timestamp(0),
    ended       timestamp(0),
    pid         integer
);
ALTER TABLE task_status ADD COLUMN IF NOT EXISTS status_code integer,
                        ADD COLUMN IF NOT EXISTS message varchar(4000),
                        ADD COLUMN IF NOT EXISTS started timestamp(0),
                        ADD COLUMN IF NOT EXISTS ended timestamp(0),
                        ADD COLUMN IF NOT EXISTS pid integer;
-- 1 once the task was ended from outside its own run (the study program's housekeeping).
ALTER TABLE task_status ADD COLUMN IF NOT EXISTS complete_flag integer;
CREATE UNIQUE INDEX IF NOT EXISTS task_status_job_task ON task_status (job_id, coalesce(task_id, -1));

CREATE TABLE IF NOT EXISTS task_status_history (
    job_id      integer NOT NULL,
    task_id     integer,
    status_code integer,
    message     varchar(4000),
    update_time timestamp(0),
    pid         integer,
    recorded    timestamp(0) NOT NULL DEFAULT LOCALTIMESTAMP
);
CREATE INDEX IF NOT EXISTS task_status_history_job ON task_status_history (job_id);

-- One row per job run, written with the job's final status.
CREATE TABLE IF NOT EXISTS tm_jobrun (
    job_id       integer PRIMARY KEY,
    software_id  integer,
    run_time     timestamp(0),
    final_status integer
);

CREATE OR REPLACE FUNCTION sched_general.sc_done() RETURNS integer
LANGUAGE sql IMMUTABLE AS 'SELECT 4';
CREATE OR REPLACE FUNCTION sched_general.sc_failed() RETURNS integer
LANGUAGE sql IMMUTABLE AS 'SELECT 5';

-- Records one status call: the row of the job and task takes the message and, unless it
-- is NULL, the code; 1000 marks the start, done and failed the end. A job's own row
-- with a final code also writes the job's run, and ends each task row of the job not yet
-- ended (a program that died, by a signal say, sent no end of its tasks: none of them
-- reads as running once its job has ended): failed, with the job's text when the job
-- failed, and with "Ended with its job, without an end of its own: " and the job's text
-- when the job is done, since no one saw that task succeed; the history keeps the calls
-- only.
CREATE OR REPLACE FUNCTION status.record_status(p_job integer, p_task integer,
                                                p_time timestamp, p_pid integer,
                                                p_code integer, p_text text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    pid_given integer := nullif(p_pid, -1);
BEGIN
    IF p_job IS NULL THEN
        RAISE EXCEPTION 'status of no job: %', p_text USING ERRCODE = 'U0390';
    END IF;
    UPDATE task_status
       SET message = p_text,
           status_code = coalesce(p_code, status_code),
           pid = coalesce(pid_given, pid),
           started = CASE WHEN p_code = 1000 THEN p_time ELSE started END,
           ended = CASE WHEN p_code IN (sched_general.sc_done(), sched_general.sc_failed())
                        THEN p_time ELSE ended END
     WHERE job_id = p_job AND task_id IS NOT DISTINCT FROM p_task;
    IF NOT FOUND THEN
        INSERT INTO task_status (job_id, task_id, status_code, message, started, ended, pid)
        VALUES (p_job, p_task, p_code, p_text,
                CASE WHEN p_code = 1000 THEN p_time END,
                CASE WHEN p_code IN (sched_general.sc_done(), sched_general.sc_failed())
                     THEN p_time END,
                pid_given);
    END IF;
    INSERT INTO task_status_history (job_id, task_id, status_code, message, update_time, pid)
    VALUES (p_job, p_task, p_code, p_text, p_time, pid_given);
    IF p_task IS NULL AND p_code IN (sched_general.sc_done(), sched_general.sc_failed()) THEN
        UPDATE task_status
           SET status_code = sched_general.sc_failed(),
               message = CASE WHEN p_code = sched_general.sc_done()
                              THEN 'Ended with its job, without an end of its own: ' || p_text
                              ELSE p_text END,
               ended = p_time
         WHERE job_id = p_job AND task_id IS NOT NULL AND ended IS NULL;
        INSERT INTO tm_jobrun (job_id, software_id, run_time, final_status)
        VALUES (p_job,
                (SELECT min(t.software_id) FROM active_task t WHERE t.job_id = p_job),
                p_time, p_code)
        ON CONFLICT (job_id) DO UPDATE
            SET software_id = EXCLUDED.software_id, run_time = EXCLUDED.run_time,
                final_status = EXCLUDED.final_status;
    END IF;
END
$$;

-- The status procedure of the task manager: the time is the one the message was made at,
-- "YYYY-MM-DD HH24:MI:SS" in local time.
CREATE OR REPLACE FUNCTION status.update_status_queue(p_job integer, p_task integer,
                                                      p_time text, p_pid integer,
                                                      p_code integer, p_text text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    made timestamp(0);
BEGIN
    IF p_time IS NULL OR p_time !~ '^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$' THEN
        RAISE EXCEPTION 'status time "%" is not YYYY-MM-DD HH24:MI:SS', p_time
            USING ERRCODE = 'U0391';
    END IF;
    made := p_time::timestamp(0);
    PERFORM status.record_status(p_job, p_task, made, p_pid, p_code, p_text);
END
$$;

-- The status procedure of report programs: the task's job is its rg_tasklist.jobid, so a
-- task has one row (task_status_job_task); the time is the one the message was made at,
-- "YYYY-MM-DD HH24:MI:SS" in local time. A task without a job (one requested directly of
-- the report data server) has no status row to keep: its messages are not recorded.
CREATE OR REPLACE FUNCTION status.update_status_by_task(task integer, at text, pid integer,
                                                        code integer, message text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    task_job integer;
BEGIN
    SELECT t.jobid INTO task_job FROM rg_tasklist t WHERE t.id = update_status_by_task.task;
    IF task_job IS NULL THEN
        RETURN;
    END IF;
    PERFORM status.update_status_queue(task_job, update_status_by_task.task,
                                       update_status_by_task.at, update_status_by_task.pid,
                                       update_status_by_task.code, update_status_by_task.message);
END
$$;

-- The status procedure of task programs and publishers: made now, no process id.
CREATE OR REPLACE FUNCTION status.update_status(p_job integer, p_task integer,
                                                p_code integer, p_text text)
RETURNS void LANGUAGE sql AS $$
    SELECT status.record_status(p_job, p_task, LOCALTIMESTAMP(0), NULL, p_code, p_text);
$$;

-- The schedules. period: 'N' minutes, 'H' hours, 'D' days, each frequency units; 'I'
-- once, the row deleted when its job is made. An administrative row (admin_task 4)
-- asks to stop the task whose id is its sched_fk.
CREATE SEQUENCE IF NOT EXISTS schedule_seq;
CREATE TABLE IF NOT EXISTS schedule (
    schedule_id integer PRIMARY KEY,
    job_type    integer,
    start_time  timestamp(0),
    period      char(1),
    frequency   integer,
    admin_task  integer,
    sched_fk    integer
);
ALTER TABLE schedule ADD COLUMN IF NOT EXISTS job_type integer,
                     ADD COLUMN IF NOT EXISTS start_time timestamp(0),
                     ADD COLUMN IF NOT EXISTS period char(1),
                     ADD COLUMN IF NOT EXISTS frequency integer,
                     ADD COLUMN IF NOT EXISTS admin_task integer,
                     ADD COLUMN IF NOT EXISTS sched_fk integer,
                     -- Days its jobs are kept (NULL: the job type's, else 7).
                     ADD COLUMN IF NOT EXISTS cleanup_days integer;
DO $$
BEGIN
    ALTER TABLE schedule ADD CONSTRAINT schedule_period_known
        CHECK (period IN ('N', 'H', 'D', 'I'));
    ALTER TABLE schedule ADD CONSTRAINT schedule_frequency_positive
        CHECK (period = 'I' OR frequency > 0);
EXCEPTION WHEN duplicate_object THEN NULL;
END
$$;
CREATE INDEX IF NOT EXISTS schedule_start ON schedule (start_time);

-- A job of the schedule (and job type) that is still queued or running (started, not
-- ended), or NULL. The type keeps a report-group schedule's jobs apart from those of a
-- schedule row of the same id.
DROP FUNCTION IF EXISTS sched.running_job(integer);
CREATE OR REPLACE FUNCTION sched.running_job(p_schedule integer, p_type integer) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT min(j.job_id) FROM active_job j
     WHERE j.schedule_id = p_schedule AND j.job_type IS NOT DISTINCT FROM p_type
       AND (EXISTS (SELECT 1 FROM active_queue q
                     WHERE q.job_id = j.job_id AND q.message_code IN (0, 1))
            OR EXISTS (SELECT 1 FROM task_status s
                        WHERE s.job_id = j.job_id AND s.task_id IS NULL
                          AND s.started IS NOT NULL AND s.ended IS NULL));
$$;

-- Turns every due schedule into queued work while the scheduler is enabled; answers the
-- number of rows acted on. A schedule that fell behind makes one job and its next time
-- becomes the first one in the future; a schedule whose last job still runs makes none.
-- Both are told as notices (the monitor program logs them). A schedule of a report-group
-- job type whose sched_fk names a report-group schedule (rg_schedule) makes the whole job
-- of that group, unless the group's schedule is not active (ScheduleActive 'N').
CREATE OR REPLACE FUNCTION sched.monitor_schedule_queue() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    r schedule%ROWTYPE;
    acted integer := 0;
    new_job integer;
    new_task integer;
    stop_job integer;
    stop_type integer;
    step interval;
    skipped bigint;
    next_time timestamp(0);
    busy integer;
    keep_days integer;
    group_active char(1);
BEGIN
    IF (SELECT min(disabled) FROM sched_license) IS DISTINCT FROM 'N' THEN
        RETURN 0;
    END IF;
    FOR r IN SELECT * FROM schedule
              WHERE start_time <= LOCALTIMESTAMP
              ORDER BY start_time, schedule_id
              FOR UPDATE SKIP LOCKED LOOP
        acted := acted + 1;
        IF r.admin_task = 4 THEN
            -- Stop the task: a code-4 entry under the type of the task's job, so that the
            -- task manager running it takes it.
            SELECT j.job_id, j.job_type INTO stop_job, stop_type
              FROM active_task t JOIN active_job j ON j.job_id = t.job_id
             WHERE t.task_id = r.sched_fk;
            IF stop_type IS NOT NULL THEN
                PERFORM active.enqueue(stop_type, r.schedule_id, stop_job, r.sched_fk, 4,
                                       r.sched_fk);
            END IF;
            DELETE FROM schedule WHERE schedule_id = r.schedule_id;
            CONTINUE;
        END IF;
        -- A run-once row has run when a job of its own exists. A report-group schedule run
        -- once makes its job under its own id, which a schedule row may share; the row's
        -- jobs carry its job type and its sched_fk, that one its own id as Sched_FK.
        IF r.period = 'I' AND EXISTS (SELECT 1 FROM active_job j
                                       WHERE j.schedule_id = r.schedule_id
                                         AND j.job_type IS NOT DISTINCT FROM r.job_type
                                         AND j.Sched_FK IS NOT DISTINCT FROM r.sched_fk) THEN
            DELETE FROM schedule WHERE schedule_id = r.schedule_id;
            CONTINUE;
        END IF;
        IF r.period <> 'I' THEN
            step := r.frequency * CASE r.period WHEN 'N' THEN interval '1 minute'
                                                WHEN 'H' THEN interval '1 hour'
                                                ELSE interval '1 day' END;
            skipped := floor(extract(epoch FROM LOCALTIMESTAMP(0) - r.start_time)
                             / extract(epoch FROM step))::bigint;
            next_time := r.start_time + (skipped + 1) * step;
        END IF;
        busy := sched.running_job(r.schedule_id, r.job_type);
        IF busy IS NOT NULL THEN
            RAISE NOTICE 'Schedule %: job % of its last run is still running; no new job, next run at %',
                r.schedule_id, busy, coalesce(next_time::text, 'its end');
            IF r.period <> 'I' THEN
                UPDATE schedule SET start_time = next_time WHERE schedule_id = r.schedule_id;
            END IF;
            CONTINUE;
        END IF;
        keep_days := coalesce(r.cleanup_days,
                              (SELECT t.cleanup_days FROM sched_job_types t
                                WHERE t.job_type = r.job_type), sched.default_cleanup_days());
        SELECT g.ScheduleActive INTO group_active FROM rg_schedule g
         WHERE g.Id = r.sched_fk
           AND EXISTS (SELECT 1 FROM sched_job_types t
                        WHERE t.job_type = r.job_type AND t.report_software_id IS NOT NULL);
        IF FOUND AND group_active = 'N' THEN
            -- A report-group schedule switched off: its runs are skipped.
            RAISE NOTICE 'Schedule %: report-group schedule % is not active; no job, next run at %',
                r.schedule_id, r.sched_fk, coalesce(next_time::text, 'its end');
            new_job := NULL;
        ELSIF FOUND THEN
            -- A report-group schedule: the job of its group, a task per report.
            new_job := sched.make_report_group_job(r.sched_fk, r.start_time, r.schedule_id,
                                                   r.job_type,
                                                   LOCALTIMESTAMP(0) + make_interval(days => keep_days));
        ELSE
            new_job := nextval('active_job_seq');
            new_task := nextval('active_task_seq');
            INSERT INTO active_job (job_id, job_time, Sched_FK, schedule_id, job_type, cleanup_time)
            VALUES (new_job, r.start_time, r.sched_fk, r.schedule_id, r.job_type,
                    LOCALTIMESTAMP(0) + make_interval(days => keep_days));
            INSERT INTO active_task (task_id, job_id, cleanup_time)
            VALUES (new_task, new_job, LOCALTIMESTAMP(0) + make_interval(days => keep_days));
            PERFORM active.enqueue(r.job_type, r.schedule_id, new_job, new_task, 0, r.sched_fk);
        END IF;
        IF r.period = 'I' THEN
            DELETE FROM schedule WHERE schedule_id = r.schedule_id;
        ELSE
            IF skipped > 0 THEN
                RAISE NOTICE 'Schedule %: % missed periods skipped, job % made for the one of %, next run at %',
                    r.schedule_id, skipped, new_job, r.start_time, next_time;
            END IF;
            UPDATE schedule SET start_time = next_time WHERE schedule_id = r.schedule_id;
        END IF;
    END LOOP;
    RETURN acted;
END
$$;

-- The days a job is kept when neither its schedule nor its job type says (cleanup_days).
CREATE OR REPLACE FUNCTION sched.default_cleanup_days() RETURNS integer
LANGUAGE sql IMMUTABLE AS 'SELECT 7';

-- The finish procedure of a purge job type: once the purge has removed the files of the
-- jobs whose cleanup time lies before the purge job's time, those jobs' rows go too, their
-- report-group rows (rg_joblist, rg_tasklist) with them (a job with a file row left, or
-- still queued or running, stays for the next purge; a task without a cleanup time of its
-- own ages with its job, as purgetask counts it). Jobs with
-- status rows but no job row (the alarm engine's jobs, whose ids come from the job
-- sequence) age alike: their cleanup time is their last status time plus the default
-- days.
CREATE OR REPLACE FUNCTION sched.purge_aged_jobs(p_job integer, p_status integer) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    purge_time timestamp(0);
    aged integer[];
BEGIN
    SELECT job_time INTO purge_time FROM active_job WHERE job_id = p_job;
    IF purge_time IS NULL THEN
        RETURN;
    END IF;
    SELECT array_agg(j.job_id) INTO aged FROM active_job j
     WHERE j.cleanup_time < purge_time AND j.job_id <> p_job
       AND NOT EXISTS (SELECT 1 FROM task_filename f WHERE f.jobid = j.job_id)
       AND NOT EXISTS (SELECT 1 FROM task_filename f JOIN active_task t ON t.task_id = f.taskid
                        WHERE t.job_id = j.job_id)
       AND NOT EXISTS (SELECT 1 FROM active_queue q WHERE q.job_id = j.job_id)
       AND NOT EXISTS (SELECT 1 FROM task_status s
                        WHERE s.job_id = j.job_id AND s.started IS NOT NULL AND s.ended IS NULL);
    aged := coalesce(aged, '{}') || coalesce(
        (SELECT array_agg(s.job_id) FROM
            (SELECT t.job_id, greatest(max(t.started), max(t.ended),
                                       (SELECT max(h.update_time) FROM task_status_history h
                                         WHERE h.job_id = t.job_id)) AS last_time,
                    bool_or(t.started IS NOT NULL AND t.ended IS NULL) AS running
               FROM task_status t
              WHERE NOT EXISTS (SELECT 1 FROM active_job j WHERE j.job_id = t.job_id)
              GROUP BY t.job_id) s
          WHERE NOT s.running
            AND s.last_time + make_interval(days => sched.default_cleanup_days()) < purge_time
            AND NOT EXISTS (SELECT 1 FROM task_filename f WHERE f.jobid = s.job_id)
            AND NOT EXISTS (SELECT 1 FROM active_queue q WHERE q.job_id = s.job_id)),
        '{}');
    IF cardinality(aged) = 0 THEN
        RETURN;
    END IF;
    DELETE FROM task_status_history WHERE job_id = ANY (aged);
    DELETE FROM task_status WHERE job_id = ANY (aged);
    DELETE FROM tm_jobrun WHERE job_id = ANY (aged);
    DELETE FROM active_task WHERE job_id = ANY (aged);
    DELETE FROM active_job WHERE job_id = ANY (aged);
    DELETE FROM rg_tasklist WHERE jobid = ANY (aged);
    DELETE FROM rg_joblist WHERE id = ANY (aged);
END
$$;

-- The reset at the task manager's start: jobs that an earlier task manager left running
-- fail, queued entries stay, and the scheduler is enabled again. A job whose own row has
-- ended keeps its end: a task of it still open only takes the end time, its last status kept.
CREATE OR REPLACE FUNCTION clean_tm_tables() RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    left_job integer;
BEGIN
    UPDATE task_status t SET ended = LOCALTIMESTAMP(0)
     WHERE t.task_id IS NOT NULL AND t.started IS NOT NULL AND t.ended IS NULL
       AND EXISTS (SELECT 1 FROM task_status j
                    WHERE j.job_id = t.job_id AND j.task_id IS NULL AND j.ended IS NOT NULL);
    FOR left_job IN SELECT DISTINCT s.job_id FROM task_status s
                     WHERE s.started IS NOT NULL AND s.ended IS NULL
                     ORDER BY 1 LOOP
        UPDATE task_status SET status_code = sched_general.sc_failed(),
                               message = 'Task manager restarted before the job completed',
                               ended = LOCALTIMESTAMP(0)
         WHERE job_id = left_job AND task_id IS NOT NULL AND ended IS NULL;
        PERFORM status.record_status(left_job, NULL, LOCALTIMESTAMP(0), NULL,
                                     sched_general.sc_failed(),
                                     'Task manager restarted before the job completed');
    END LOOP;
    UPDATE sched_license SET disabled = 'N';
END
$$;

-- The report-group schedules as the report side writes them. A schedule run once
-- (RunMode 'I') gets its job at once (sched.make_report_group_job); a recurring one runs
-- through a schedule row of the report-group job type whose sched_fk names it.
CREATE TABLE IF NOT EXISTS rg_schedule (
    Id                 integer PRIMARY KEY,
    FolderId           integer,
    UserId             integer,
    Name               varchar(255),
    ScheduleActive     char(1),
    ClientMachineId    integer,
    RptGrpId           integer,
    OvrScenarioId      integer,
    OvrDTScopeId       integer,
    OvrDestinationId   integer,
    RunMode            char(1),
    RetrieveMode       char(1),
    AutoPurge          char(1),
    PurgeInterval      integer,
    FirstDateTime      timestamp(0),
    FinalDateTime      timestamp(0),
    WhichMonthDate     integer,
    WhichWeek          integer,
    WhichWeekday       integer,
    Periodicity        char(1),
    Frequency          integer,
    IncludeMondays     char(1),
    IncludeTuesdays    char(1),
    IncludeWednesdays  char(1),
    IncludeThursdays   char(1),
    IncludeFridays     char(1),
    IncludeSaturdays   char(1),
    IncludeSundays     char(1),
    IncludeHolidays    char(1),
    IncludeDayAfterHol char(1)
);
CREATE OR REPLACE VIEW rg_schedule_view AS SELECT * FROM rg_schedule;

-- The whole job of one run of a report-group schedule (rg_schedule row p_group) at
-- p_job_time: an active_job row of job type p_type (NULL: the lowest type with a
-- report_software_id) and schedule p_schedule, its Sched_FK the group's schedule (the
-- PM_Schedule row the report definitions take the owner from); the job list row of the
-- scheduling user; one task per report of the group (JOB_GROUP_ITEM rows in ordinal
-- order), each with its rg_tasklist snapshot of the report and the schedule's overrides
-- and the software of the report's type (rg_software.report_type, else the job type's
-- report_software_id); then its queue entry. Without a report-group job type or without
-- reports the job is made unqueued and a warning says why. Answers the job id.
CREATE OR REPLACE FUNCTION sched.make_report_group_job(p_group integer, p_job_time timestamp,
                                                       p_schedule integer, p_type integer,
                                                       p_cleanup timestamp)
RETURNS integer LANGUAGE plpgsql AS $$
DECLARE
    g rg_schedule%ROWTYPE;
    new_job integer;
    new_task integer;
    first_task integer;
    rg_type integer;
    software integer;
    owner_id integer;
    r PM_Report%ROWTYPE;
BEGIN
    SELECT * INTO g FROM rg_schedule WHERE Id = p_group;
    IF g.Id IS NULL THEN
        RAISE EXCEPTION 'report-group schedule % does not exist', p_group USING ERRCODE = 'U0390';
    END IF;
    SELECT t.job_type, t.report_software_id INTO rg_type, software FROM sched_job_types t
     WHERE t.report_software_id IS NOT NULL AND (p_type IS NULL OR t.job_type = p_type)
     ORDER BY t.job_type LIMIT 1;
    new_job := nextval('active_job_seq');
    INSERT INTO active_job (job_id, job_time, schedule_id, Sched_FK, job_type, cleanup_time)
    VALUES (new_job, p_job_time, p_schedule, g.Id, coalesce(rg_type, p_type), p_cleanup);
    IF rg_type IS NULL THEN
        RAISE WARNING 'report-group schedule %: no job type runs report groups (sched_job_types.report_software_id); job % is not queued',
            g.Id, new_job;
        RETURN new_job;
    END IF;
    -- The schedule's user, else the group's owner.
    owner_id := coalesce(g.UserId, (SELECT j.UserId FROM Job_Group j WHERE j.Id = g.RptGrpId));
    -- The report definitions take the job's owner from PM_Schedule by the job's Sched_FK,
    -- the configuration report program from the job list.
    INSERT INTO PM_Schedule (Id, UserId) VALUES (g.Id, owner_id) ON CONFLICT (Id) DO NOTHING;
    INSERT INTO rg_joblist (id, scheduleuserid) VALUES (new_job, owner_id)
        ON CONFLICT (id) DO UPDATE SET scheduleuserid = EXCLUDED.scheduleuserid;
    FOR r IN SELECT p.* FROM JOB_GROUP_ITEM i JOIN PM_Report p ON p.Id = i.DOCUMENT_ID
              WHERE i.GROUP_ID = g.RptGrpId ORDER BY i.ORDINAL, i.ID LOOP
        new_task := nextval('active_task_seq');
        INSERT INTO RG_TaskList (Id, ScenarioId, ReportType, ReportSpecId, TemplateId,
                                 DestinationId, PageSetupId, DTScopeId, jobid, owner,
                                 filename, reportname)
        VALUES (new_task, coalesce(g.OvrScenarioId, r.ScenarioId), r.ReportType,
                r.ReportSpecId, r.TemplateId, coalesce(g.OvrDestinationId, r.DestinationId),
                r.PageSetupId, coalesce(g.OvrDTScopeId, r.DTScopeId), new_job, owner_id,
                r.FileName, r.Name);
        INSERT INTO active_task (task_id, job_id, Sched_Task_Fk, software_id, cleanup_time)
        VALUES (new_task, new_job, r.Id,
                coalesce((SELECT min(s.id) FROM rg_software s WHERE s.report_type = r.ReportType),
                         software),
                p_cleanup);
        first_task := coalesce(first_task, new_task);
    END LOOP;
    IF first_task IS NULL THEN
        RAISE WARNING 'report-group schedule %: report group % has no reports; job % is not queued',
            g.Id, g.RptGrpId, new_job;
        RETURN new_job;
    END IF;
    PERFORM active.enqueue(rg_type, p_schedule, new_job, first_task, 0, g.Id);
    RETURN new_job;
END
$$;

-- A report-group schedule row run once (RunMode 'I') gets its job at once, at its first
-- time, under its own id as the job's schedule.
CREATE OR REPLACE FUNCTION sched.rg_schedule_run_once() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.RunMode IS DISTINCT FROM 'I' THEN
        RETURN NEW;
    END IF;
    PERFORM sched.make_report_group_job(NEW.Id, coalesce(NEW.FirstDateTime, LOCALTIMESTAMP(0)),
                                        NEW.Id, NULL, NULL);
    RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS rg_schedule_run_once ON rg_schedule;
CREATE TRIGGER rg_schedule_run_once AFTER INSERT ON rg_schedule
    FOR EACH ROW EXECUTE FUNCTION sched.rg_schedule_run_once();

-- The purge time of a job whose results were taken away (an enterprise job elsewhere):
-- its cleanup_time becomes now plus the given days (0: at once; NULL days count as 0).
CREATE OR REPLACE FUNCTION RG_SetJobPurgeTime(job integer, days numeric) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    IF job IS NULL THEN
        RAISE EXCEPTION 'RG_SetJobPurgeTime needs a job' USING ERRCODE = 'U0390';
    END IF;
    UPDATE active_job SET cleanup_time = LOCALTIMESTAMP(0) + make_interval(secs => coalesce(days, 0) * 86400)
     WHERE job_id = job;
END
$$;
