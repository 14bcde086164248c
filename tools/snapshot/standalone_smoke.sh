#!/usr/bin/env bash
# Starts the Standalone on a virtual display of its own, lets it run, then asks it to quit the
# way a terminal does (SIGINT) and expects a clean exit.
# Usage: standalone_smoke.sh <Standalone executable> [seconds]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/standalone_run.sh"
app="$1"
seconds="${2:-4}"

display_start "$work" || exit 1
standalone_start "$app" "$home" /dev/stderr
sleep "$seconds"
standalone_ready_or_fail standalone_ready
standalone_end INT || fail "the Standalone did not quit within $standalone_bound s"
display_lost && exit 1
echo "the Standalone quit with status $standalone_status"
exit "$standalone_status"
