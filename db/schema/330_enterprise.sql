-- Enterprise report tasks: the record of each report task (rg_tasklist.id) that runs on
-- a remote server. taskstate is the local state (1 starting, 2 running, 3 collecting
-- results, 4 finished, 5 failed, 6 re-run); a new row starts at 1. The remote ids are
-- those the remote installation gave the task's job, schedule and report group;
-- remotestatus and remotemessage are the remote task's status last read from there; the
-- attempt columns count the attempts to place the task on its server.
CREATE TABLE IF NOT EXISTS ea_reporttasklist (
    taskid             integer PRIMARY KEY,
    taskstate          integer NOT NULL DEFAULT 1,
    remotetaskid       integer,
    remotejobid        integer,
    remotescheduleid   integer,
    remoterptgrpid     integer,
    remotestatus       integer,
    remotemessage      varchar(4000),
    first_attempt_time timestamp(0),
    last_attempt_time  timestamp(0),
    attempt_num        integer
);
