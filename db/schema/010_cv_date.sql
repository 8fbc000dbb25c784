-- cv_date: the database's date settings. setDSTRule records which daylight-saving rule the
-- hosts' local time follows, as the task manager reports it at start-up:
--   NoAm   North American rules (PST, MST, CST, EST zones)
--   WeEu   West European rules (GMT, MET zones)
--   NoDST  no daylight saving
-- The setting is one row, changed inside the caller's transaction.
CREATE SCHEMA IF NOT EXISTS cv_date;

CREATE TABLE IF NOT EXISTS cv_date.dst_rule (
    only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
    rule     varchar(5) NOT NULL CHECK (rule IN ('NoAm', 'WeEu', 'NoDST')),
    set_at   timestamp(0) NOT NULL DEFAULT LOCALTIMESTAMP(0)
);
INSERT INTO cv_date.dst_rule (rule) VALUES ('NoDST') ON CONFLICT (only_row) DO NOTHING;

-- An unknown rule raises ORA-20001 (SQLSTATE U0001).
CREATE OR REPLACE FUNCTION cv_date.setdstrule(p_rule varchar) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    IF p_rule IS NULL OR p_rule NOT IN ('NoAm', 'WeEu', 'NoDST') THEN
        RAISE EXCEPTION 'cv_date.setDSTRule: unknown daylight-saving rule "%"', p_rule
            USING ERRCODE = 'U0001', HINT = 'one of NoAm, WeEu, NoDST';
    END IF;
    UPDATE cv_date.dst_rule SET rule = p_rule, set_at = LOCALTIMESTAMP(0);
END
$$;

