#!/bin/sh
# The sentry's start script, as cvpm runs it ("sentry.sh -exitWhenOrphaned", found along
# PATH). The script replaces itself with the sentry (exec), so that cvpm's child is the
# sentry itself: SIGTERM, SIGKILL and the end of the child all concern the sentry, and
# no shell or commander is left behind. Its arguments are passed on after these settings,
# each given only when set and not empty:
#   SENTRY_PROGRAM    the sentry program (default: "sentry" along PATH)
#   SENTRY_DEF        -def: the control definition file
#   SENTRY_LOG_DIR    -ld: the sentry's log folder
#   SENTRY_COMMANDER  -cp: the commander program
#   SENTRY_CVPM       -cvpm: the process manager's address for the sentry's link
# (scripts/start gives the first three for its sample run.)
set --  ${SENTRY_CVPM:+-cvpm "$SENTRY_CVPM"} "$@"
set --  ${SENTRY_COMMANDER:+-cp "$SENTRY_COMMANDER"} "$@"
set --  ${SENTRY_LOG_DIR:+-ld "$SENTRY_LOG_DIR"} "$@"
set --  ${SENTRY_DEF:+-def "$SENTRY_DEF"} "$@"
exec "${SENTRY_PROGRAM:-sentry}" "$@"
