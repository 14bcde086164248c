#!/usr/bin/env bash
# Starts the Standalone under a virtual display, lets it run, then asks it to quit the
# way a terminal does (SIGINT, which JUCE turns into a normal quit) and expects a clean exit.
# Usage: standalone_smoke.sh <Standalone executable> [seconds]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/standalone_run.sh"
app="$1"
seconds="${2:-4}"
home="$(mktemp -d)"
trap '[ -n "$standalone_pid" ] && kill -KILL "$standalone_pid" 2>/dev/null; rm -rf "$home"' EXIT

standalone_start "$app" "$home" /dev/stderr
sleep "$seconds"
standalone_await standalone_catches_sigint
case $? in
    1) echo "the Standalone ended early with status $standalone_status" >&2; exit 1 ;;
    2) echo "the Standalone did not take SIGINT within $standalone_bound s of starting" >&2; exit 1 ;;
esac
if ! standalone_quit; then
    echo "the Standalone did not quit within $standalone_bound s" >&2
    exit 1
fi
echo "the Standalone quit with status $standalone_status"
exit "$standalone_status"
