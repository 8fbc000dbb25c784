-- The threshold alarm of the sample (run after dictionary.sql, in the run database): one
-- definition on the cell entity (10) raising "Cell drops" with severity 2 (major) when a
-- cell's DROPS (field 102) exceed 10 in the 15-minute period, and clearing it on its own
-- when they no longer do; the archive partitions of the sample's day; the trap receivers.
-- Fixed ids: sample/README.md. Re-runnable: rows that exist are left.
--
-- The trap receivers: each run replaces the ones the sample added before (kept in
-- sample_trap_receivers; a receiver added by hand, also on loopback, stays) with the snmptrapd receiver (SNMPv2c) on the port of the psql variable
-- trap_port (default 16261) and the traplisten receiver (SNMPv2c) on listen_port (default
-- 16262, where nothing listens until an operator starts traplisten), e.g.
--   psql -v trap_port=40123 -v listen_port=16262 -f sample/alarms.sql
\if :{?trap_port}
\else
\set trap_port 16261
\endif
\if :{?listen_port}
\else
\set listen_port 16262
\endif

-- What the definition loader joins: the product's time slices, the owner and the scenario.
INSERT INTO PM_PRODUCT_INFO (property, value) VALUES ('TimeSlices', '96') ON CONFLICT DO NOTHING;
INSERT INTO pm_user (id, name) VALUES (10, 'telvora') ON CONFLICT DO NOTHING;
INSERT INTO PM_Scenario (Id, Name, Query_Id) VALUES (10, 'Sample cells', '10') ON CONFLICT DO NOTHING;
INSERT INTO sa_severity (id, description) VALUES (2, 'major') ON CONFLICT DO NOTHING;

-- Task 10, definition 10: auto clear, every day, holidays included.
INSERT INTO sa_softalarm_snap (task_id, id, name, userid, auto_clear, alarm_id, time_range_id,
                               time_range_value, exclude_weekends, exclude_holidays, active,
                               scenarioid, entity_id)
    VALUES (10, 10, 'Cell drops', 10, 'Y', 10, 1, 24, 'N', 'N', 'Y', 10, 10)
    ON CONFLICT DO NOTHING;
-- The one leaf: DROPS > 10, aggregator 1 (the period's value), range 1, count 1.
INSERT INTO sa_threshold_snap (id, task_id, field_id, operator, aggregator_id, threshold_value,
                               severity_id, hyst_count, hyst_range, sa_logopr_id)
    VALUES (10, 10, 102, '>', 1, 10, 2, 1, 1, 0)
    ON CONFLICT DO NOTHING;
INSERT INTO sa_template_snap (task_id, sa_template_id, name, causeid, alarm_type_id, summary, message)
    VALUES (10, 10, 'Cell drops', 3, 2, 'Cell drops', 'More than 10 drops on $FDN')
    ON CONFLICT DO NOTHING;

-- The archive partitions of 2004-03-05 (and of the next day).
DO $$ BEGIN PERFORM part_prepare.makesure_highend('softalarm', '2004-03-05'); END $$;

CREATE TABLE IF NOT EXISTS sample_trap_receivers (host varchar(255), port integer);
DELETE FROM pm_sa_snmp_managers m USING sample_trap_receivers s
 WHERE m.host = s.host AND m.port = s.port;
DELETE FROM sample_trap_receivers;
INSERT INTO sample_trap_receivers (host, port)
    VALUES ('127.0.0.1', :trap_port), ('127.0.0.1', :listen_port);
INSERT INTO pm_sa_snmp_managers (host, port, version)
    SELECT host, port, '2' FROM sample_trap_receivers;
