-- The stored busy hours (rows of PM_BusyHour with a ranked field) and the stored summaries
-- (rows without one), as the dictionary and the report definitions read them.
CREATE OR REPLACE VIEW pm_stored_bhv AS
SELECT Id, name, Span, cluster_entity_id, field_id, firstavail, lastavail, MinRank, MaxRank
  FROM PM_BusyHour
 WHERE field_id IS NOT NULL;

CREATE OR REPLACE VIEW pm_stored_smv AS
SELECT Id, name, Span, cluster_entity_id, firstavail, lastavail
  FROM PM_BusyHour
 WHERE field_id IS NULL;
