#!/bin/sh
# Stand-in for the site's password script: "crypt_util.ksh -g <user>" prints the database
# password of that user, here the one in DBPASSWD (tests and programs put scripts/ on PATH).
if [ "$#" -ne 2 ] || [ "$1" != "-g" ]; then
    echo "usage: crypt_util.ksh -g <user>" >&2
    exit 2
fi
if [ -z "${DBPASSWD+set}" ]; then
    echo "crypt_util.ksh: no password known for $2" >&2
    exit 1
fi
printf '%s\n' "$DBPASSWD"
