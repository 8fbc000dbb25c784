-- The sample's vendor studies: the study network (system 1 "Sys A" with ECP 1-7 "ECP 7/A"
-- on the stand-in operations host omp1, and its cell 1-7-12 of the sample's entity Cell,
-- its antenna 1-7-12-2 and the antenna's voice LAFs 1-7-12-2-5 and 1-7-12-2-6, all in the
-- reporting context; scenario 5 lists the system), job type 40 (the study program qsx
-- through scripts/qsxsample, found on PATH) and sample_jobs.queue_study_job(), which makes
-- one study job of three tasks, the administrative study, a one-minute HOM study of the
-- five handoff types that need no feature and a one-minute PLM study of mode 1 over the
-- voice LAFs, and queues it; sample_jobs.stop_next_study_task() ends a running study job's
-- tasks through the task manager. Load after jobs.sql. Re-runnable.

INSERT INTO cvn_entity (entity_id, entity_name)
    VALUES (40, 'System'), (41, 'ECP'), (42, 'Antenna'), (43, 'VoiceLAF') ON CONFLICT DO NOTHING;
INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey, localkey)
    VALUES (400, 1, 40, NULL, '1', '1'), (407, 1, 41, 400, '1-7', '7'), (4712, 1, 10, 407, '1-7-12', '12'),
           (47122, 1, 42, 4712, '1-7-12-2', '2'), (471225, 1, 43, 47122, '1-7-12-2-5', '5'),
           (471226, 1, 43, 47122, '1-7-12-2-6', '6')
    ON CONFLICT DO NOTHING;
INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr)
    VALUES (400, 40, 'Sys A', NULL), (407, 41, 'ECP 7/A', 'n'), (4712, 10, '1-7-12', NULL),
           (47122, 42, '1-7-12-2', NULL), (471225, 43, '1-7-12-2-5', NULL), (471226, 43, '1-7-12-2-6', NULL)
    ON CONFLICT DO NOTHING;
INSERT INTO PM_Scenario (Id, Name, Query_Id, folderId, Type) VALUES (5, 'Sample study network', NULL, 0, 'S')
    ON CONFLICT DO NOTHING;
INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (5, 40, 400) ON CONFLICT DO NOTHING;
-- ECP 1-7's operations host and its feature flags (the administrative study sets them).
INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (407, 'omp1', 'ssh') ON CONFLICT DO NOTHING;

-- Job type 40: the study program.
INSERT INTO sched_job_types (job_type, command) VALUES (40, 'qsxsample')
    ON CONFLICT (job_type) DO UPDATE SET command = EXCLUDED.command;

CREATE SCHEMA IF NOT EXISTS sample_jobs;
-- One study job: the administrative task, then the HOM task and the PLM task (ids in that
-- order, so the study program starts them so), their study rows, queued for job type 40.
-- Answers the job id.
CREATE OR REPLACE FUNCTION sample_jobs.queue_study_job() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    job integer := nextval('active_job_seq');
    admin_task integer := nextval('active_task_seq');
    hom_task integer := nextval('active_task_seq');
    plm_task integer := nextval('active_task_seq');
BEGIN
    INSERT INTO active_job (job_id, job_time, job_type, cleanup_time)
    VALUES (job, LOCALTIMESTAMP(0), 40, LOCALTIMESTAMP(0) + interval '7 days');
    INSERT INTO qsx_study (id) VALUES (admin_task), (hom_task), (plm_task);
    INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (admin_task, job, admin_task),
                                                                  (hom_task, job, hom_task),
                                                                  (plm_task, job, plm_task);
    INSERT INTO qsx_tasklist (id, studytype, studyname, scenarioid, duration, createfiles)
    VALUES (admin_task, 'ADMIN', 'Sample administrative study', NULL, 0, 'N'),
           (hom_task, 'HOM Study', 'Sample HOM study', 5, 1, 'N'),
           (plm_task, 'PLM Study', 'Sample PLM study', 5, 1, 'N');
    INSERT INTO qsx_homstudy (id, datafile, hommode, toamps, fromamps, totdmaamps, totdma, semisoft, path)
    VALUES (hom_task, 'hm$ID.dat', 0, 'Y', 'Y', 'Y', 'Y', 'Y', '/data/hom');
    -- Mode 1 with no carrier, service option or generation type: every voice LAF.
    INSERT INTO qsx_plmstudy (id, datafile, tag, path) VALUES (plm_task, 'plm$ID.dat', 'T1', '/data/plm');
    INSERT INTO qsx_plmmode (id, plmmode, carrier, serviceoption, generationtype, selectionmethod,
                             ampsdistribution, tdmadistribution, totaldistribution, distributionmethod,
                             sortby, selectfromlist, rangefrom, rangeto, excludeace)
    VALUES (plm_task, 1, '', '', '', '', 0, 0, 0, '', '', '', 0, 0, 'N');
    PERFORM active.enqueue(40, NULL, job, admin_task, 0, NULL);
    RETURN job;
END
$$;

-- The next task of a running study job (job type 40, started by the task manager and not
-- ended) that has not ended and has no terminate request queued: a terminate request
-- (message code 3) is queued for it, which the task manager hands to the study program;
-- the program stops the task's study on its operations host and deletes its stop commands.
-- Answers the task id, NULL when there is none. scripts/stopstudies ends the running study
-- jobs so, one task at a time, before the task manager stops.
CREATE OR REPLACE FUNCTION sample_jobs.stop_next_study_task() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    next_job integer;
    next_task integer;
BEGIN
    SELECT t.job_id, t.task_id INTO next_job, next_task
      FROM active_task t JOIN active_job j ON j.job_id = t.job_id AND j.job_type = 40
     WHERE EXISTS (SELECT 1 FROM task_status s WHERE s.job_id = t.job_id AND s.task_id IS NULL
                      AND s.pid IS NOT NULL AND s.ended IS NULL)
       AND NOT EXISTS (SELECT 1 FROM task_status s WHERE s.job_id = t.job_id AND s.task_id = t.task_id
                          AND s.status_code IN (4, 5))
       AND NOT EXISTS (SELECT 1 FROM active_queue q WHERE q.task_id = t.task_id AND q.message_code = 3)
     ORDER BY t.job_id, t.task_id
     LIMIT 1;
    IF next_task IS NOT NULL THEN
        PERFORM active.enqueue(40, NULL, next_job, next_task, 3, next_task);
    END IF;
    RETURN next_task;
END
$$;
