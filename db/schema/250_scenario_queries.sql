-- Stored queries of scenarios: one row per query, its XML text cut into numbered rows.
-- The scenario store reads the text by query id; scenariomove writes both tables.
CREATE TABLE IF NOT EXISTS cvq_query (
    query_id   integer PRIMARY KEY,
    query_name varchar(255)
);

CREATE TABLE IF NOT EXISTS cvq_query_text (
    query_id   integer NOT NULL,
    query_row  integer NOT NULL,
    query_text varchar(4000),
    PRIMARY KEY (query_id, query_row)
);
