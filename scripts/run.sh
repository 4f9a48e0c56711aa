#!/bin/sh
# Starts tarmun on this developer's host, in this terminal (make run). It asks once for a
# password, which the accounts root and user get for this run: it travels in tarmun's
# environment only (no child service, and no program started from its shell, sees it) and
# is stored nowhere in the clear.
# Usage: scripts/run.sh path/to/tarmun
#   ZELKO_USER_PASSWORD, ZELKO_ROOT_PASSWORD  when either is set, nothing is asked
set -eu
bin=${1:?usage: run.sh path/to/tarmun}
if [ -z "${ZELKO_USER_PASSWORD:-}" ] && [ -z "${ZELKO_ROOT_PASSWORD:-}" ]; then
    restore=$(stty -g 2>/dev/null || true)
    trap '[ -n "$restore" ] && stty "$restore" 2>/dev/null; exit 1' HUP INT TERM
    pass=
    while [ -z "$pass" ]; do
        printf 'Password for the accounts root and user of this run: '
        [ -n "$restore" ] && stty -echo
        read -r pass || { echo; exit 1; }
        [ -n "$restore" ] && stty "$restore"
        echo
    done
    trap - HUP INT TERM
    echo "Log in as user (or root) with that password: Terminal (2) in the menu below."
    ZELKO_USER_PASSWORD=$pass
    ZELKO_ROOT_PASSWORD=$pass
    export ZELKO_USER_PASSWORD ZELKO_ROOT_PASSWORD
fi
exec "$bin"
