#!/usr/bin/env bash
# Starts the Standalone under a virtual display, lets it run, then asks it to quit the
# way a terminal does (SIGINT, which JUCE turns into a normal quit) and expects a clean exit.
# Usage: standalone_smoke.sh <Standalone executable> [seconds]
set -u
app="$1"
seconds="${2:-4}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" "$app" &
pid=$!
sleep "$seconds"
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "the Standalone ended early with status $?" >&2
    exit 1
fi
kill -INT "$pid"
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "the Standalone did not quit within 10 s" >&2
    kill -KILL "$pid"
    exit 1
fi
wait "$pid"
status=$?
echo "the Standalone quit with status $status"
exit "$status"
