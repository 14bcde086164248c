#!/usr/bin/env bash
# Starts the Standalone where it cannot show its window and expects one line saying why on
# standard error, status 1, and no settings written:
#   unset    DISPLAY is not set (a console, a terminal over ssh);
#   refused  DISPLAY names a running display that refuses it (the test's own virtual display,
#            without its cookie).
# Usage: standalone_no_display.sh <Standalone executable> unset|refused
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/standalone_run.sh"
app="$1"
kind="$2"
test_name="$kind"

case "$kind" in
    unset)
        unset DISPLAY
        line="Colvane: needs a graphical display, but DISPLAY is not set." ;;
    refused)
        display_start "$work" || exit 1
        : > "$work/no-cookie"
        export XAUTHORITY="$work/no-cookie"
        line="Colvane: needs a graphical display, but the display '$DISPLAY' could not be opened." ;;
    *)
        echo "unknown kind '$kind'" >&2
        exit 2 ;;
esac

standalone_start "$app" "$home" "$work/stderr"
outcome=0
standalone_await false || outcome=$?
[ "$outcome" -eq 1 ] || fail "the Standalone was still running after $standalone_bound s"
[ "$standalone_status" -eq 1 ] || fail "the Standalone ended with status $standalone_status, not 1"
# The X library may say first why the display refused the connection.
[ "$(grep -c '^Colvane' "$work/stderr" || true)" -eq 1 ] && [ "$(tail -n 1 "$work/stderr")" = "$line" ] \
    || fail "not the one line expected: $line"
if [ -e "$home/.config" ]; then fail "the Standalone wrote settings: $(ls -AR "$home/.config")"; fi
echo "$kind: as expected"
