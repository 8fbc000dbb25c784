-- The data server's database side. The process manager probes every server it watches
-- with "select sysdate from dual" through a DB request: dual is the one-row table of the
-- Oracle dialect, with its column dummy and, as a column here, the session's local time
-- to the second (cvcompat comes before oracle on the search path, so this view is the
-- dual such statements find).
CREATE OR REPLACE VIEW cvcompat.dual AS
    SELECT CAST('X' AS varchar(1)) AS dummy,
           CAST(LOCALTIMESTAMP(0) AS timestamp(0)) AS sysdate;
