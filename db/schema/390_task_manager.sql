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
