-- The sample's enterprise jobs: a dictionary import (dictimporter) and a document
-- publication (docpublisher), each a cvtm job over server group 20, whose one member is the
-- running system's report data server rs as the remote server (the same database: the import
-- reads the installation's own dictionary into its enterprise dictionary, the ea_dd_ tables;
-- the publication writes folder 30 'Sample configuration' and its report 30 back in place).
-- The fx data server forwards to it (fx.cfg's DataServer.RemotePeers, its "system"
-- credential). Load after dictionary.sql and reportgroup.sql (fields 101 to 103, entities 10,
-- 40 and 41), with rs's port:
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

-- What the installation offers to another's dictionary import (the importer reads it over rs):
-- its server type, one module 'Traffic' rooted at System, the technology CDMA, the cell's
-- 15-minute file type (file type 7 of table 100), and the Traffic data source, whose
-- application context 3 holds the module's tree System > ECP > Cell; the counters CALLS,
-- DROPS and DropRate (fields 101 to 103, CDMA) are its fields.
INSERT INTO cv_system_variable (name)
    SELECT v.name FROM (VALUES ('EAServerType'), ('EAModular')) v (name)
    WHERE NOT EXISTS (SELECT 1 FROM cv_system_variable s WHERE s.name = v.name);
INSERT INTO cv_system_value (variable_id, value)
    SELECT s.id, CASE s.name WHEN 'EAServerType' THEN 'CDMA PM' ELSE 'Y' END FROM cv_system_variable s
    WHERE s.name IN ('EAServerType', 'EAModular')
      AND NOT EXISTS (SELECT 1 FROM cv_system_value v WHERE v.variable_id = s.id);
INSERT INTO cv_server_module (module_name, module_prefix, module_icon, version_name, version_prefix,
                              version_number, root_entity_name)
    SELECT 'Traffic', 'TR', 'traffic.gif', 'Sample', 'S', '1.0', 'System'
    WHERE NOT EXISTS (SELECT 1 FROM cv_server_module WHERE module_name = 'Traffic');
INSERT INTO cvd_technology (tech_id, tech_name, tech_char, tech_desc) VALUES (1, 'CDMA', 'C', 'CDMA voice')
    ON CONFLICT DO NOTHING;
INSERT INTO cv_file_control (file_type_id, frequency_id, file_type, entity_id, entity_name, frequency,
                             file_description, vendor, offset_minutes)
    VALUES ('7', 3, 'CELL15', 10, 'Cell', '15', 'Cell counters every 15 minutes (k9strip)', 'k9', 0)
    ON CONFLICT DO NOTHING;
INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (3, 'Traffic categories', 'T')
    ON CONFLICT DO NOTHING;
INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id)
    SELECT v.entity, 3, v.parent FROM (VALUES (40, NULL::integer), (41, 40), (10, 41)) v (entity, parent)
    WHERE NOT EXISTS (SELECT 1 FROM cvn_entity_context c WHERE c.entity_id = v.entity AND c.context_id = 3);
INSERT INTO cvd_data_source (datasource_id, datasource_name, datasource_app_ctx) VALUES (1, 'Traffic', 3)
    ON CONFLICT DO NOTHING;
UPDATE cvd_field_def SET datasource_id = 1 WHERE field_id IN (101, 102, 103) AND datasource_id IS NULL;
INSERT INTO cvd_field_tech (field_id, tech_id) VALUES (101, 1), (102, 1), (103, 1) ON CONFLICT DO NOTHING;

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
