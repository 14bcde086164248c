#!/usr/bin/env bash
# Starts the Standalone on a virtual display of its own, lets it run, then asks it to quit the
# way a terminal does (SIGINT) and expects a clean exit.
# Usage: standalone_smoke.sh <Standalone executable> [seconds]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/standalone_run.sh"
app="$1"
seconds="${2:-4}"
work="$(mktemp -d)"
home="$work/home"
mkdir "$home"
trap 'standalone_clean_up; rm -rf "$work"' EXIT

fail() {
    display_lost || echo "$*" >&2
    exit 1
}

display_start "$work" || exit 1
standalone_start "$app" "$home" /dev/stderr
sleep "$seconds"
outcome=0
standalone_await standalone_ready || outcome=$?
case $outcome in
    1) fail "the Standalone ended early with status $standalone_status" ;;
    2) fail "the Standalone did not take signals within $standalone_bound s of starting" ;;
esac
standalone_end INT || fail "the Standalone did not quit within $standalone_bound s"
display_lost && exit 1
echo "the Standalone quit with status $standalone_status"
exit "$standalone_status"
