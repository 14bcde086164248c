#!/usr/bin/env bash
# Starts the Standalone under a virtual display, lets it run, then asks it to quit the
# way a terminal does (SIGINT, which JUCE turns into a normal quit) and expects a clean exit.
# The signal goes once the program catches it (JUCE's handler is in place: a signal before
# that would kill it), and each wait gives up only at a bound that stops a hang, far beyond
# what a busy machine needs to start or quit it.
# Usage: standalone_smoke.sh <Standalone executable> [seconds]
set -u
app="$1"
seconds="${2:-4}"
bound=120
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" "$app" &
pid=$!

# Running, and not a zombie waiting to be reaped.
alive() { kill -0 "$pid" 2>/dev/null && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null; }
# SIGINT (2) is bit 1 of the mask of signals the process catches.
catches_sigint() {
    local mask
    mask="$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)"
    [ -n "$mask" ] && (( (16#$mask >> 1) & 1 ))
}
ended_early() {
    wait "$pid"
    echo "the Standalone ended early with status $?" >&2
    exit 1
}

sleep "$seconds"
alive || ended_early
for ((tenths = 0; ; ++tenths)); do
    catches_sigint && break
    alive || ended_early
    if [ "$tenths" -ge $((bound * 10)) ]; then
        echo "the Standalone did not take SIGINT within $bound s of starting" >&2
        kill -KILL "$pid"
        exit 1
    fi
    sleep 0.1
done

kill -INT "$pid"
for ((tenths = 0; tenths < bound * 10; ++tenths)); do
    alive || break
    sleep 0.1
done
if alive; then
    echo "the Standalone did not quit within $bound s" >&2
    kill -KILL "$pid"
    exit 1
fi
wait "$pid"
status=$?
echo "the Standalone quit with status $status"
exit "$status"
