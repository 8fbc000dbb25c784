-- Loader sources: the names the loaders' data sources go by (the configuration report
-- program looks up "CFG RAW" for its data dependency). Data dependency rows keep the
-- integer id.
CREATE TABLE IF NOT EXISTS cvd_loader_source (
    loadersource_id   integer PRIMARY KEY,
    loadersource_name text UNIQUE
);
