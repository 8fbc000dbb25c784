#!/bin/sh
# Start script of the application server bridge service (pab): replaces itself with the
# program that CV_APP_BRIDGE_PROGRAM names, so that the watched process is the service.
if [ -z "$CV_APP_BRIDGE_PROGRAM" ]; then
    echo "runTelvoraBridge.sh: no application server bridge program configured" >&2
    exit 1
fi
exec "$CV_APP_BRIDGE_PROGRAM" "$@" || exit 1
