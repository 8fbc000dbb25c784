#!/bin/sh
# Stand-in of the site's configuration extraction script for the study tests (put on PATH):
#   qsxcfg.sh -sys <system> -ecp <ecp>
# writes the files named in QSXCFG_FILES ("efg", "pfg" or both; default both) under
# /var/tmp/$DBUSER/qsxcfg/data/SYSTEM:<system>-ECP:<ecp>/ named by the local hour stamp
# (an empty QSXCFG_FILES writes nothing and makes no folder),
# appends its arguments as one line to QSXCFG_RECORD when set, prints one line naming the
# system and ECP on standard output, and exits with QSXCFG_STATUS (default 0).
sys=""
ecp=""
while [ $# -gt 0 ]; do
    case "$1" in
        -sys) sys="$2"; shift 2 ;;
        -ecp) ecp="$2"; shift 2 ;;
        *) echo "qsxcfg.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ -n "${QSXCFG_RECORD:-}" ]; then
    printf '%s\n' "-sys $sys -ecp $ecp" >> "$QSXCFG_RECORD"
fi
printf 'qsxcfg.sh: system %s ECP %s\n' "$sys" "$ecp"
status="${QSXCFG_STATUS:-0}"
[ "$status" = 0 ] || exit "$status"
[ -n "${QSXCFG_FILES-efg pfg}" ] || exit 0
dir="/var/tmp/${DBUSER:-}/qsxcfg/data/SYSTEM:$sys-ECP:$ecp"
mkdir -p "$dir" || exit 3
stamp=$(date +%y%m%d%H)
for kind in ${QSXCFG_FILES-efg pfg}; do
    printf '%s configuration of system %s ECP %s\n' "$kind" "$sys" "$ecp" > "$dir/$stamp.$kind" || exit 4
done
exit 0
