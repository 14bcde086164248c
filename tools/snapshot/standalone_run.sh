# Sourced by the Standalone's test scripts: starts it, tells when it catches SIGINT (JUCE's
# handler is in place: a signal before that would kill it) and asks it to quit the way a
# terminal does. Every wait gives up only at a bound that stops a hang, far beyond what a
# busy machine needs to start or quit the program.
standalone_bound=120
standalone_pid=

# standalone_start <executable> <home> <standard error file>: runs it with that HOME.
standalone_start() {
    HOME="$2" "$1" 2> "$3" &
    standalone_pid=$!
}

# Running, and not a zombie waiting to be reaped.
standalone_alive() {
    kill -0 "$standalone_pid" 2>/dev/null && ! grep -q '^State:[[:space:]]*Z' "/proc/$standalone_pid/status" 2>/dev/null
}

# SIGINT (2) is bit 1 of the mask of signals the process catches.
standalone_catches_sigint() {
    local mask
    mask="$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$standalone_pid/status" 2>/dev/null)"
    [ -n "$mask" ] && (( (16#$mask >> 1) & 1 ))
}

# standalone_await <condition>: 0 once the condition holds; 1 when the program ended first
# (its status in standalone_status), 2 at the bound.
standalone_await() {
    local tenths
    for ((tenths = 0; tenths <= standalone_bound * 10; ++tenths)); do
        "$1" && return 0
        if ! standalone_alive; then
            wait "$standalone_pid"
            standalone_status=$?
            standalone_pid=
            return 1
        fi
        sleep 0.1
    done
    return 2
}

# SIGINT, then waits for the program to end: 0 with its status in standalone_status, 1 when
# it did not quit within the bound (it is killed).
standalone_quit() {
    local tenths
    kill -INT "$standalone_pid"
    for ((tenths = 0; tenths < standalone_bound * 10; ++tenths)); do
        standalone_alive || break
        sleep 0.1
    done
    if standalone_alive; then
        kill -KILL "$standalone_pid"
        standalone_pid=
        return 1
    fi
    wait "$standalone_pid"
    standalone_status=$?
    standalone_pid=
    return 0
}
