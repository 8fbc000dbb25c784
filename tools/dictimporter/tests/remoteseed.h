// The small dictionary the tests seed into the remote server's database.
#pragma once

namespace dictseed {

// The remote server's dictionary: contexts 1 ('R') and 2 (the Traffic data source's), the
// tree System > MSC > Cell > Sector under Root in context 1 and System > Cell in context 2.
const char* const kSeed = R"SQL(
INSERT INTO cvn_context (context_id, context_use, context_name) VALUES (1, 'R', 'rep'), (2, 'T', 'traffic');
INSERT INTO cvn_entity (entity_id, entity_name, isgroup, reportnameexpr, reportnameheader) VALUES
  (10, 'Root', 'n', NULL, NULL), (11, 'System', 'n', 'name', 'System'), (12, 'MSC', 'n', NULL, NULL),
  (13, 'Cell', 'y', 'cell', 'Cell'), (14, 'Sector', 'n', NULL, NULL);
INSERT INTO cvn_entity_context (context_id, entity_id, parent_entity_id, parsekey) VALUES
  (1, 10, NULL, NULL), (1, 11, 10, 'S'), (1, 12, 11, 'M'), (1, 13, 12, 'C'), (1, 14, 13, 'X'),
  (2, 11, NULL, NULL), (2, 13, 11, 'C');
INSERT INTO cvd_data_source (datasource_id, datasource_name, datasource_app_ctx) VALUES
  (1, 'Traffic', 2), (2, 'Other', NULL);
INSERT INTO cvd_dict_table (table_id, entity_id, table_name, is_time_series) VALUES (1, 13, 'cell_t', 'Y');
INSERT INTO cvd_field_group (field_group_id, field_group_name, field_group_short) VALUES (1, 'Traffic Group', 'TG');
INSERT INTO cvd_field_def (field_id, entity_id, field_type, datatype, field_desc, field_access,
                           field_aggregator, field_emits_aggregator, field_group_id, datasource_id) VALUES
  (100, 13, 'N', 1, 'calls' || chr(9) || 'made', 'R', 'S', 'N', 1, 1),
  (101, 14, 'N', 2, 'drops', 'R', 'S', 'N', NULL, 1),
  (102, 13, 'U', 1, 'reap', 'R', 'S', 'N', NULL, 2);
INSERT INTO cvd_dict_name (field_id, namespace_id, name, report_header, report_header2, entity_id) VALUES
  (100, 0, 'CALLS', 'a|b', 'h2', 13), (101, 0, 'DROPS', 'Drops', NULL, 14), (102, 0, 'rg_reap', NULL, NULL, 13);
INSERT INTO cvd_technology (tech_id, tech_name, tech_char, tech_desc) VALUES (1, 'CDMA', 'C', 'voice'), (2, 'EVDO', 'E', 'data');
INSERT INTO cvd_field_tech (field_id, tech_id) VALUES (100, 2), (100, 1);
INSERT INTO cv_file_control (file_type_id, frequency_id, file_type, entity_id, entity_name, frequency,
                             file_description, vendor, offset_minutes) VALUES
  ('FT1', 15, 'MSC', 12, 'MSC', '15min', 'msc file', 'V', 0);
INSERT INTO cv_server_module (module_name, module_prefix, module_icon, version_name, version_prefix,
                              version_number, root_entity_name) VALUES ('Traffic', 'TR', 'tr.gif', 'v1', 'V', '1.0', 'System');
INSERT INTO cv_system_variable (name) VALUES ('EAServerType'), ('EAModular');
INSERT INTO cv_system_value (variable_id, value)
  SELECT id, CASE name WHEN 'EAServerType' THEN 'Remote' ELSE 'Y' END FROM cv_system_variable
   WHERE name IN ('EAServerType', 'EAModular');
)SQL";

// Takes the seed's rows out again (a remote over another dictionary).
const char* const kUnseed = R"SQL(
DELETE FROM cv_system_value WHERE variable_id IN
  (SELECT id FROM cv_system_variable WHERE name IN ('EAServerType', 'EAModular'));
DELETE FROM cv_system_variable WHERE name IN ('EAServerType', 'EAModular');
DELETE FROM cv_server_module;
DELETE FROM cv_file_control;
DELETE FROM cvd_field_tech;
DELETE FROM cvd_technology;
DELETE FROM cvd_dict_name;
DELETE FROM cvd_field_def;
DELETE FROM cvd_field_group;
DELETE FROM cvd_dict_table;
DELETE FROM cvd_data_source;
DELETE FROM cvn_entity_context;
DELETE FROM cvn_entity;
DELETE FROM cvn_context;
)SQL";

}  // namespace dictseed
