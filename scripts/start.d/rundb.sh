# shellcheck shell=bash
# The run database for scripts/start, its watchers and job senders (sourced): psql_run is
# psql on PGHOST, PGPORT as PGUSER, with DBPASSWD (else PGPASSWORD) as the password (never on
# a command line), only warnings shown, stopping at the first error; psql from
# TELVORA_PG_BINDIR (/usr/lib/postgresql/15/bin), else the one on PATH.
psql_bin=${TELVORA_PG_BINDIR:-/usr/lib/postgresql/15/bin}/psql
[ -x "$psql_bin" ] || psql_bin=psql
psql_run() { PGPASSWORD=${DBPASSWD:-${PGPASSWORD:-}} PGOPTIONS='-c client_min_messages=warning' "$psql_bin" -X -q -v ON_ERROR_STOP=1 "$@"; }
