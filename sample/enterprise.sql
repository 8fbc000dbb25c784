-- The sample's enterprise jobs: a dictionary import (dictimporter) and a document
-- publication (docpublisher), each a cvtm job over server group 20, whose one member is the
-- running system's report data server rs as the remote server (the same database: the import
-- reads the installation's own dictionary back, the publication writes folder 30
-- 'Sample configuration' and its report 30 back in place). The fx data server forwards to it
-- (fx.cfg's DataServer.RemotePeers, its "system" credential). Load after reportgroup.sql,
-- with rs's port:
--   psql -v remote_port=RS_DS_PORT -f sample/enterprise.sql
-- then queue a job with SELECT sample_jobs.queue_dictionary_import() or
-- SELECT sample_jobs.queue_publication() (each answers the job id). Re-runnable; a second
-- load takes the port given.
\if :{?remote_port}
\else
\set remote_port 7011
\endif

-- Job types 5 and 6: the two programs, found on PATH, each registering with the process
-- manager of PM_PORT through its environment.
INSERT INTO sched_job_types (job_type, command) VALUES (5, 'dictimporter -fromSnap'), (6, 'docpublisher -fromSnap')
    ON CONFLICT (job_type) DO UPDATE SET command = EXCLUDED.command;

-- Remote server 20: rs on the loopback, the importing user 'telvora' (the sample's user 10).
INSERT INTO ea_remote_server (id, hostname, portnumber, username, scenarioid, timeout, name, userdesc)
    VALUES (20, '127.0.0.1', :'remote_port', 'telvora', 12, 120, 'rs', 'Sample importer')
    ON CONFLICT (id) DO UPDATE SET hostname = EXCLUDED.hostname, portnumber = EXCLUDED.portnumber;
INSERT INTO ea_server_group (id, name) VALUES (20, 'Sample servers') ON CONFLICT DO NOTHING;
INSERT INTO ea_server_group_member (group_id, remote_server_id, seq) VALUES (20, 20, 1) ON CONFLICT DO NOTHING;
-- The publication: folder 30 with its report 30, whose scenario 13 the remote knows as 13.
INSERT INTO ea_export (id, name, ea_server_group_id) VALUES (20, 'Sample configuration reports', 20)
    ON CONFLICT DO NOTHING;
INSERT INTO ea_export_item (ea_export_id, item_id) VALUES (20, 30) ON CONFLICT DO NOTHING;
INSERT INTO ea_remote_scenario (remote_server_id, ea_scenario_id, scenario_id)
    SELECT 20, 13, 13 WHERE NOT EXISTS (SELECT 1 FROM ea_remote_scenario WHERE remote_server_id = 20 AND ea_scenario_id = 13);
UPDATE PM_Folder SET owner_id = 10 WHERE Id = 30 AND owner_id IS NULL;
UPDATE PM_Report SET owner_id = 10 WHERE Id = 30 AND owner_id IS NULL;

CREATE SCHEMA IF NOT EXISTS sample_jobs;
-- A job of `job_type` with one task per member of server group 20, each with its status row
-- 'queued'; answers the job id. The caller adds the job's snapshot rows and queues it.
CREATE OR REPLACE FUNCTION sample_jobs.enterprise_job(job_type integer) RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    job integer := nextval('active_job_seq');
BEGIN
    INSERT INTO active_job (job_id, job_time, job_type, cleanup_time)
    VALUES (job, LOCALTIMESTAMP(0), enterprise_job.job_type, LOCALTIMESTAMP(0) + interval '7 days');
    INSERT INTO active_task (task_id, job_id, cleanup_time)
    SELECT nextval('active_task_seq'), job, LOCALTIMESTAMP(0) + interval '7 days'
      FROM ea_server_group_member m WHERE m.group_id = 20 ORDER BY m.seq;
    INSERT INTO task_status (job_id, task_id, status_code, message)
    SELECT job, t.task_id, 1, 'queued' FROM active_task t WHERE t.job_id = job;
    RETURN job;
END
$$;

-- The tasks of a job in order, paired with the group's members in order.
CREATE OR REPLACE FUNCTION sample_jobs.enterprise_tasks(job integer)
RETURNS TABLE (task_id integer, remote_server_id integer) LANGUAGE sql STABLE AS $$
    SELECT t.task_id, m.remote_server_id
      FROM (SELECT a.task_id, row_number() OVER (ORDER BY a.task_id) AS n FROM active_task a
             WHERE a.job_id = enterprise_tasks.job) t
      JOIN (SELECT g.remote_server_id, row_number() OVER (ORDER BY g.seq) AS n FROM ea_server_group_member g
             WHERE g.group_id = 20) m ON m.n = t.n;
$$;

-- A dictionary import of group 20 (without equivalences) as job type 5.
CREATE OR REPLACE FUNCTION sample_jobs.queue_dictionary_import() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    job integer := sample_jobs.enterprise_job(5);
BEGIN
    INSERT INTO ea_ddimp_snap (id, job_id, ea_server_group_id, importentityfield) VALUES (20, job, 20, 'N');
    INSERT INTO ea_ddimp_server_snap (task_id, job_id, remote_server_id)
    SELECT e.task_id, job, e.remote_server_id FROM sample_jobs.enterprise_tasks(job) e;
    PERFORM active.enqueue(5, 0, job, (SELECT min(task_id) FROM active_task WHERE job_id = job), 0, NULL);
    RETURN job;
END
$$;

-- A publication of export definition 20 to group 20 as job type 6.
CREATE OR REPLACE FUNCTION sample_jobs.queue_publication() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    job integer := sample_jobs.enterprise_job(6);
BEGIN
    INSERT INTO ea_export_snap (id, job_id, ea_server_group_id) VALUES (20, job, 20);
    INSERT INTO ea_export_server_snap (job_id, task_id, remote_server_id)
    SELECT job, e.task_id, e.remote_server_id FROM sample_jobs.enterprise_tasks(job) e;
    PERFORM active.enqueue(6, 0, job, (SELECT min(task_id) FROM active_task WHERE job_id = job), 0, NULL);
    RETURN job;
END
$$;
