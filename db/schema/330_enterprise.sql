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

-- The enterprise manager's record of a task: its local state, and the remote server's
-- status and message of it when given (NULL keeps the ones recorded).
CREATE SCHEMA IF NOT EXISTS EA_CLIENT;

CREATE OR REPLACE FUNCTION EA_CLIENT.EA_update_task_status(p_task integer, p_state integer,
                                                           p_remote_status integer,
                                                           p_remote_message text)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    IF p_task IS NULL THEN
        RAISE EXCEPTION 'EA_update_task_status needs a task' USING ERRCODE = 'U0330';
    END IF;
    UPDATE ea_reporttasklist
       SET taskstate = coalesce(p_state, taskstate),
           remotestatus = coalesce(p_remote_status, remotestatus),
           remotemessage = CASE WHEN p_remote_status IS NULL THEN remotemessage
                                ELSE p_remote_message END
     WHERE taskid = p_task;
END
$$;

-- The scenario a remote server is to use for a local scenario: the mapped one, else the
-- server's own default scenario (ea_remote_server.scenarioid), else NULL.
CREATE TABLE IF NOT EXISTS ea_scenario_map (
    scenarioid       integer NOT NULL,
    remoteserverid   integer NOT NULL,
    remotescenarioid integer NOT NULL,
    PRIMARY KEY (scenarioid, remoteserverid)
);

CREATE OR REPLACE FUNCTION ea_client.resolve_enterprise_scenario(p_scenario integer, p_server integer)
RETURNS integer LANGUAGE plpgsql STABLE AS $$
BEGIN
    -- plpgsql: ea_remote_server is made by a later file.
    RETURN coalesce((SELECT m.remotescenarioid FROM ea_scenario_map m
                      WHERE m.scenarioid = p_scenario AND m.remoteserverid = p_server),
                    (SELECT s.scenarioid FROM ea_remote_server s WHERE s.id = p_server));
END
$$;

-- Removes the user's temporary documents: the schedules in the root's Temp folder that the
-- user owns and whose jobs all have a purge time (or that have no job any more). A
-- schedule of a job still running keeps its row.
CREATE OR REPLACE FUNCTION ea_deltmpdocs("user" text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM rg_schedule s
     WHERE s.folderid = FS_LookupFolder(FS_LookupRootFolder(), 'Temp')
       AND s.userid IN (SELECT u.id FROM pm_user u WHERE u.name = "user")
       AND NOT EXISTS (SELECT 1 FROM active_job aj WHERE aj.schedule_id = s.id AND aj.cleanup_time IS NULL);
END
$$;
