-- Call-processing-failure messages, read by the message reports of the user-defined report
-- plug-in (reporting/udrmaker). One row per message: its time stamp (tstamp, to the second),
-- the ECP instance that reported it (instance_id), the failure class (cfc, a code or 'SMS'),
-- its qualifier and secondary qualifier, the directory number (cdn) and the compact time
-- YYMMDDhhmm (timstrin) with the message time it is sorted and selected by (mtstamp, always
-- tstamp: a report's "timstrin" field shows timstrin and sorts on mtstamp). hrx_pcmd_message holds the per-call measurement messages,
-- hrx_cpf_message the CP-failure messages; hrx_cpf_message_vw is the view that
-- "CPFail Message" reports read. The reports restrict the rows to a task's hours through
-- rg_dtscope (260_traffic_gateway.sql), so both tables are indexed on tstamp.
CREATE TABLE IF NOT EXISTS hrx_pcmd_message (
    tstamp       timestamp(0) NOT NULL,
    instance_id  integer      NOT NULL,
    cfc          varchar(16),
    cfc_qual     integer,
    sec_cfc_qual integer,
    cdn          varchar(32),
    timstrin     varchar(10)
);
ALTER TABLE hrx_pcmd_message ADD COLUMN IF NOT EXISTS mtstamp timestamp(0) GENERATED ALWAYS AS (tstamp) STORED;
CREATE INDEX IF NOT EXISTS hrx_pcmd_message_tstamp ON hrx_pcmd_message (tstamp);

CREATE TABLE IF NOT EXISTS hrx_cpf_message (
    tstamp       timestamp(0) NOT NULL,
    instance_id  integer      NOT NULL,
    cfc          varchar(16),
    cfc_qual     integer,
    sec_cfc_qual integer,
    cdn          varchar(32),
    timstrin     varchar(10)
);
ALTER TABLE hrx_cpf_message ADD COLUMN IF NOT EXISTS mtstamp timestamp(0) GENERATED ALWAYS AS (tstamp) STORED;
CREATE INDEX IF NOT EXISTS hrx_cpf_message_tstamp ON hrx_cpf_message (tstamp);

CREATE OR REPLACE VIEW hrx_cpf_message_vw AS
    SELECT tstamp, instance_id, cfc, cfc_qual, sec_cfc_qual, cdn, timstrin, mtstamp
      FROM hrx_cpf_message;
