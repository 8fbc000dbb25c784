-- The sample's scheduled work: the task types of the task programs, the stored procedure
-- that sums the cell counters of each day, and the schedules that run it every minute and
-- the report-file purge once a day. Re-runnable.

-- Task types 2 and 3: the programs cvtm starts for their jobs (found on PATH); each
-- registers with the process manager of PM_PORT (cvpm's status table lists it with its
-- activity while it runs; without PM_PORT it runs unregistered). When a purge job ends,
-- the rows of the jobs whose files it removed go too (sched.purge_aged_jobs).
INSERT INTO sched_job_types (job_type, command, postproc)
    VALUES (2, 'runproc -cvpm ${PM_PORT}', NULL), (3, 'purgetask -cvpm ${PM_PORT}', 'sched.purge_aged_jobs')
    ON CONFLICT (job_type) DO UPDATE SET command = EXCLUDED.command, postproc = EXCLUDED.postproc;

-- The day totals of each cell, from cvd_cell_15.
CREATE TABLE IF NOT EXISTS sample_cell_day_totals (
    cell_id varchar(30),
    day     date,
    calls   bigint,
    drops   bigint,
    PRIMARY KEY (cell_id, day)
);

CREATE SCHEMA IF NOT EXISTS sample_jobs;
-- runproc's procedure (rg_software row 2): recomputes the totals of every day that
-- cvd_cell_15 holds; 1 is success.
CREATE OR REPLACE FUNCTION sample_jobs.cell_day_totals(job integer) RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO sample_cell_day_totals (cell_id, day, calls, drops)
    SELECT cell_id, tstamp::date, sum(calls), sum(drops) FROM cvd_cell_15 GROUP BY 1, 2
        ON CONFLICT (cell_id, day) DO UPDATE SET calls = EXCLUDED.calls, drops = EXCLUDED.drops;
    RETURN 1;
END
$$;

INSERT INTO rg_software (id, program) VALUES (2, 'sample_jobs.cell_day_totals')
    ON CONFLICT (id) DO UPDATE SET program = EXCLUDED.program;

-- Schedule 2: the totals every minute (job type 2, its job's Sched_FK the software row 2);
-- schedule 3: the purge of expired report files once a day. A start time left from an
-- earlier run is kept: the schedule monitor makes one job for the periods missed meanwhile.
INSERT INTO schedule (schedule_id, job_type, start_time, period, frequency, sched_fk)
VALUES (2, 2, date_trunc('minute', LOCALTIMESTAMP), 'N', 1, 2),
       (3, 3, date_trunc('day', LOCALTIMESTAMP) + interval '1 day', 'D', 1, NULL)
    ON CONFLICT (schedule_id) DO NOTHING;
