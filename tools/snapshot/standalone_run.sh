# Sourced by the Standalone's test scripts (which run under `set -euo pipefail`): a virtual
# display of the test's own, and the Standalone started, awaited and asked to end on it.
#
# The X server picks a free display number itself and reports it (-displayfd): it takes a
# number only by locking it, so no other server, of this suite or of anything else on the
# machine, can take the same one. A cookie of the test's own keeps other programs off it.
# Every wait gives up only at a bound that stops a hang, far beyond what a busy machine
# needs to start or end a program.
standalone_bound=120
standalone_pid=
standalone_exe=
standalone_status=
display_pid=
display_log=

# The test's own folder, with the program's home and its standard error (when the test keeps
# it) inside; it goes, with whatever still runs, when the script exits.
work="$(mktemp -d)"
home="$work/home"
mkdir "$home"
trap 'standalone_clean_up; rm -rf "$work"' EXIT

# fail <why>: the test failed. Says why, prefixed with test_name when set, or that the display
# was lost if it was, with the program's standard error, and exits.
test_name=
fail() {
    display_lost || echo "${test_name:+$test_name: }$*" >&2
    sed 's/^/  its standard error: /' "$work/stderr" >&2 2> /dev/null || true
    exit 1
}

# Running, and not a zombie waiting to be reaped.
process_alive() {
    kill -0 "$1" 2> /dev/null && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2> /dev/null
}

# display_start <folder>: starts the X server, its files in the folder (which only this user
# may enter), and exports DISPLAY and XAUTHORITY for it. On failure says why and returns 1.
display_start() {
    local folder="$1" cookie number= started= tenths
    display_log="$folder/x-server.log"
    cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    export XAUTHORITY="$folder/x-authority"
    : > "$XAUTHORITY"
    : > "$folder/x-display"
    # xauth reads the cookie from standard input: on its command line every user could see it.
    # The server accepts every cookie in the file whatever display it is filed under; the
    # programs look for the one filed under the number the server reports.
    if ! echo "add :0 . $cookie" | xauth -q source -; then
        echo "xauth could not file the virtual display's cookie" >&2
        return 1
    fi
    Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x1024x24 \
        3> "$folder/x-display" > "$display_log" 2>&1 &
    display_pid=$!
    # The number is written, with its newline, once the server takes connections.
    for ((tenths = 0; tenths <= standalone_bound * 10; ++tenths)); do
        if read -r number < "$folder/x-display"; then
            started=1
            break
        fi
        if ! process_alive "$display_pid"; then
            echo "the virtual display could not be started; its server said:" >&2
            sed 's/^/  /' "$display_log" >&2
            return 1
        fi
        sleep 0.1
    done
    if [ -z "$started" ] || [ -z "$number" ]; then
        echo "the virtual display had not started within $standalone_bound s" >&2
        return 1
    fi
    export DISPLAY=":$number"
    if ! echo "add $DISPLAY . $cookie" | xauth -q source -; then
        echo "xauth could not file the cookie of the virtual display $DISPLAY" >&2
        return 1
    fi
}

# display_lost: says so and returns 0 when the test's display has ended under it. A program
# that loses its display ends with a status of its own that says nothing of what it was tested
# for, so a failing test asks this first.
display_lost() {
    [ -n "$display_pid" ] && ! process_alive "$display_pid" || return 1
    local status=0
    wait "$display_pid" || status=$?
    display_pid=
    echo "the test lost its virtual display $DISPLAY: its server ended (status $status) during the test, which tells nothing of the Standalone; the server said:" >&2
    sed 's/^/  /' "$display_log" >&2
    return 0
}

# Ends whatever is still running (the Standalone first, then its display). For the scripts'
# EXIT trap.
standalone_clean_up() {
    if [ -n "$standalone_pid" ]; then
        kill -KILL "$standalone_pid" 2> /dev/null || true
        wait "$standalone_pid" 2> /dev/null || true
    fi
    if [ -n "$display_pid" ]; then
        kill -TERM "$display_pid" 2> /dev/null || true
        local tenths
        for ((tenths = 0; tenths < 100; ++tenths)); do
            process_alive "$display_pid" || break
            sleep 0.1
        done
        kill -KILL "$display_pid" 2> /dev/null || true
        wait "$display_pid" 2> /dev/null || true
    fi
}

# standalone_start <executable> <home> <standard error file>: runs it with that HOME. A SIGHUP
# or SIGTERM this script was started with ignored (nohup, some CI runners) would stay ignored
# in the program, which keeps it so; it starts with neither ignored.
standalone_start() {
    standalone_exe="$(readlink -f "$1")"
    HOME="$2" env --default-signal=HUP,TERM "$1" 2> "$3" &
    standalone_pid=$!
}

# The Standalone itself (not the shell that starts it, which carries this script's own signal
# handlers until it runs the program) catches SIGHUP, SIGINT and SIGTERM: bits 0, 1 and 14 of
# the mask of caught signals. They are put in place once the window is made, and a
# signal from then on ends the program the orderly way.
standalone_ready() {
    local exe mask
    exe="$(readlink "/proc/$standalone_pid/exe" 2> /dev/null)" || return 1
    [ "$exe" = "$standalone_exe" ] || return 1
    mask="$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$standalone_pid/status" 2> /dev/null)" || return 1
    [ -n "$mask" ] && (( (16#$mask & 0x4003) == 0x4003 ))
}

# standalone_await <condition>: 0 once the condition holds; 1 when the program ended first
# (its status in standalone_status), 2 at the bound.
standalone_await() {
    local tenths
    for ((tenths = 0; tenths <= standalone_bound * 10; ++tenths)); do
        "$1" && return 0
        if ! process_alive "$standalone_pid"; then
            standalone_status=0
            wait "$standalone_pid" || standalone_status=$?
            standalone_pid=
            return 1
        fi
        sleep 0.1
    done
    return 2
}

# standalone_ready_or_fail <condition> [prefix]: waits for the condition, failing the test
# (the prefix before its message) when the program ends first or the bound passes.
standalone_ready_or_fail() {
    local outcome=0
    standalone_await "$1" || outcome=$?
    case $outcome in
        1) fail "${2:-}the Standalone ended by itself, with status $standalone_status" ;;
        2) fail "${2:-}the Standalone was not ready within $standalone_bound s of starting" ;;
    esac
}

# standalone_end <signal>: sends it, then waits for the program to end: 0 with its status in
# standalone_status, 1 when it did not end within the bound (it is killed).
standalone_end() {
    local tenths
    # One that has ended already is reaped below.
    kill -s "$1" "$standalone_pid" 2> /dev/null || true
    for ((tenths = 0; tenths < standalone_bound * 10; ++tenths)); do
        process_alive "$standalone_pid" || break
        sleep 0.1
    done
    if process_alive "$standalone_pid"; then
        kill -KILL "$standalone_pid"
        wait "$standalone_pid" 2> /dev/null || true
        standalone_pid=
        return 1
    fi
    standalone_status=0
    wait "$standalone_pid" || standalone_status=$?
    standalone_pid=
    return 0
}
