-- The installation's system values: named variables, each with its value, read by every
-- service through the one view cv_system_values_v (name, value). The view lists the values
-- in the order they were stored, so that a reader taking the last row of a name takes the
-- latest value.
CREATE SEQUENCE IF NOT EXISTS sq_system_variable;
CREATE SEQUENCE IF NOT EXISTS sq_system_value;

CREATE TABLE IF NOT EXISTS cv_system_variable (
    id   integer PRIMARY KEY DEFAULT nextval('sq_system_variable'),
    name varchar(255) NOT NULL
);

CREATE TABLE IF NOT EXISTS cv_system_value (
    id          integer PRIMARY KEY DEFAULT nextval('sq_system_value'),
    variable_id integer NOT NULL REFERENCES cv_system_variable (id),
    value       varchar(4000)
);

CREATE OR REPLACE VIEW cv_system_values_v AS
    SELECT cv_system_variable.name, cv_system_value.value
      FROM cv_system_variable
      JOIN cv_system_value ON cv_system_value.variable_id = cv_system_variable.id
     ORDER BY cv_system_value.id;
