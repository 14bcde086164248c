#!/usr/bin/env bash
# Builds and runs the whole test suite: every test in Release (the real bundles loaded
# by the headless host included), the concurrency tests under ThreadSanitizer, and the
# DSP, plug-in, editor, concurrency and tool tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# with the host tool driving the instrumented bundles.
# Each stage prints its wall and CPU time; the last line sums up. COLVANE_JOBS sets the
# parallel jobs (default: every core).
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
colvane_install_packages
colvane_install_test_locale

summary=()
suite_start=$SECONDS

# stage <label> <command...>: runs one stage and records its wall and CPU seconds
# (CPU: user + system of the stage's child processes, read from `times`).
stage() {
    local label="$1"; shift
    local wall0=$SECONDS cpu0
    colvane_child_cpu; cpu0=$colvane_cpu
    "$@"
    colvane_child_cpu
    local wall=$((SECONDS - wall0)) cpu=$((colvane_cpu - cpu0))
    printf '== %s: %d:%02d wall, %d:%02d CPU\n' "$label" $((wall / 60)) $((wall % 60)) $((cpu / 60)) $((cpu % 60))
    summary+=("$label $((wall / 60))m$((wall % 60))s")
}

# The CPU seconds used so far by finished child processes (user + system). `times` runs in
# this shell (a pipe or $(...) would ask a fresh subshell, whose children are none).
colvane_times_file=$(mktemp)
trap 'rm -f "$colvane_times_file"' EXIT
# Sets colvane_cpu; no command substitution, for the same reason.
colvane_child_cpu() {
    times > "$colvane_times_file"
    read -r colvane_cpu < <(awk 'NR == 2 { s = 0
        for (i = 1; i <= NF; ++i) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
        printf "%d\n", s }' "$colvane_times_file")
}

run_suite() {
    local name="$1" labels="$2"; shift 2
    local build="$colvane_root/build/$name"
    local targets=()
    [ -n "${COLVANE_TARGETS:-}" ] && targets=(--target $COLVANE_TARGETS)
    # Tests are always on here, whatever an earlier configuration of the same folder chose.
    stage "$name configure" cmake -S "$colvane_root" -B "$build" -DCOLVANE_TESTS=ON "$@"
    stage "$name build" cmake --build "$build" -j "$colvane_jobs" "${targets[@]}"
    # --no-tests=error: a configuration that ran nothing has failed, not passed.
    stage "$name test" ctest --test-dir "$build" -j "$colvane_jobs" --output-on-failure --no-tests=error \
        ${labels:+-L "$labels"}
}

run_suite release "" -DCMAKE_BUILD_TYPE=Release

# Sanitizer builds: light optimisation and line tables only, which keeps the instrumented
# JUCE build short while the reports keep their file and line.
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
COLVANE_TARGETS=colvane_concurrency_suite \
    run_suite tsan concurrency "${sanitized[@]}" -DCOLVANE_SANITIZE=thread

export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
COLVANE_TARGETS="colvane_checked_suite colvane_concurrency_suite" \
    run_suite asan "dsp|plugin|editor|concurrency|tools|host" "${sanitized[@]}" -DCOLVANE_SANITIZE=address

total=$((SECONDS - suite_start))
echo "== all suites passed in $((total / 60))m$((total % 60))s with $colvane_jobs jobs: ${summary[*]}"
