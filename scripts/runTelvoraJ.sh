#!/bin/sh
# Start script of the application server service (pas): replaces itself with the program
# that CV_APP_SERVER_PROGRAM names, so that the watched process is the service itself.
if [ -z "$CV_APP_SERVER_PROGRAM" ]; then
    echo "runTelvoraJ.sh: no application server program configured" >&2
    exit 1
fi
exec "$CV_APP_SERVER_PROGRAM" "$@" || exit 1
