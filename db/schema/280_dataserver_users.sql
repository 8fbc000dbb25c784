-- The data server's users when its CLIENTS entry reads them from the database (DB): one
-- row per login. password_hash holds a SHA-512 crypt text ("$6$" salt "$" hash); a row
-- that still holds a password in clear is accepted and traced as not hashed. The shipped
-- CLIENTS example maps userid, Password, UserType and ConfigFile onto these columns.
CREATE TABLE IF NOT EXISTS cvd_ds_user (
    login_name varchar(64) PRIMARY KEY,
    password_hash varchar(128),
    user_type varchar(16),
    config_file varchar(255)
);
