-- The sample's user scenario for scenariomove: the cells 101 and 102 as instances of a
-- scenario context (use 'S') and the scenario's stored query, which selects them by id.
-- Load after dictionary.sql (entity 10, Cell). Re-runnable.
INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (2, 'Scenario cells', 'S')
    ON CONFLICT DO NOTHING;
INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, localkey)
    VALUES (101, 2, 10, 'MSC1/101/', '101'), (102, 2, 10, 'MSC1/102/', '102') ON CONFLICT DO NOTHING;
INSERT INTO cvq_query (query_id, query_name) VALUES (11, 'Sample user cells') ON CONFLICT DO NOTHING;
INSERT INTO cvq_query_text (query_id, query_row, query_text) VALUES
    (11, 0, '<QUERY Type="GATEWAY"><CLASS Name="CELL15"><DATAMEMBER Name="Id">Id</DATAMEMBER>'),
    (11, 1, '<FILTER>inGroup(ParentId, "101", "102")</FILTER></CLASS></QUERY>')
    ON CONFLICT DO NOTHING;
INSERT INTO PM_Scenario (Id, Name, Query_Id, folderId, Type) VALUES (11, 'Sample user cells', '11', 0, 'U')
    ON CONFLICT DO NOTHING;
