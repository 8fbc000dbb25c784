-- The loader's load history: the latest timestamp loaded for each object of a time series.
-- The back-fill of the next load starts from it.
CREATE TABLE IF NOT EXISTS loader_history (
    timeseries_name varchar(30),
    pk_name         varchar(2000),
    last_load       timestamp(0),
    PRIMARY KEY (timeseries_name, pk_name)
);
