#!/usr/bin/env bash
# Builds and runs the whole test suite: every test in Release (the real bundles loaded
# by the headless host included), the concurrency tests under ThreadSanitizer, and the
# DSP and plug-in tests under AddressSanitizer + UndefinedBehaviorSanitizer.
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
colvane_install_packages
colvane_install_test_locale

run_suite() {
    local name="$1" labels="$2"; shift 2
    local build="$colvane_root/build/$name"
    echo "== $name: configure"
    cmake -S "$colvane_root" -B "$build" "$@"
    echo "== $name: build"
    if [ -n "${COLVANE_TARGETS:-}" ]; then
        cmake --build "$build" -j "$colvane_jobs" --target $COLVANE_TARGETS
    else
        cmake --build "$build" -j "$colvane_jobs"
    fi
    echo "== $name: test"
    ctest --test-dir "$build" -j "$colvane_jobs" --output-on-failure ${labels:+-L "$labels"}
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
    run_suite asan "dsp|plugin|concurrency|tools" "${sanitized[@]}" -DCOLVANE_SANITIZE=address

echo "== all suites passed"
