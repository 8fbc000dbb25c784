#!/bin/sh
# Stand-in for the site's password script: "crypt_util.ksh -g <user>" prints the database
# password of that user, here the one in DBPASSWD (empty when the cluster needs none).
# Tests and programs put scripts/ on PATH.
if [ "$#" -ne 2 ] || [ "$1" != "-g" ]; then
    echo "usage: crypt_util.ksh -g <user>" >&2
    exit 2
fi
printf '%s\n' "${DBPASSWD:-}"
