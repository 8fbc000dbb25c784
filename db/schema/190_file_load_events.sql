-- File-load events: one row per input file the commander has processed (moved to the ok
-- or fail directory), written through the plain insertable view en_event_file_load_v.
CREATE TABLE IF NOT EXISTS en_event_type (
    event_type_id integer PRIMARY KEY,
    description   text NOT NULL
);
INSERT INTO en_event_type (event_type_id, description)
VALUES (2, 'file loaded'), (3, 'file load failed')
ON CONFLICT (event_type_id) DO NOTHING;

CREATE TABLE IF NOT EXISTS en_event_file_load (
    event_id      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    event_time    timestamp(0) NOT NULL,
    event_type_id integer NOT NULL REFERENCES en_event_type,
    error_message text,          -- the failing code's text; NULL for a loaded file
    file_name     text NOT NULL, -- absolute path of the moved data file
    log_file      text,          -- absolute path of the collated log
    instance_id   integer,       -- the rest as the decode script reported them
    entity_id     integer,
    file_type_id  integer,
    data_tstamp   timestamp(0),
    numofinterval integer
);
CREATE INDEX IF NOT EXISTS en_event_file_load_time ON en_event_file_load (event_time);

CREATE OR REPLACE VIEW en_event_file_load_v AS
SELECT event_id, event_time, event_type_id, error_message, file_name, log_file,
       instance_id, entity_id, file_type_id, data_tstamp, numofinterval
  FROM en_event_file_load;
