#!/usr/bin/env bash
# Colvane in a real DAW: headless Ardour 7 (ardour7-lua on its Dummy backend at 48 kHz).
#
#   run_ardour_test.sh --checker PATH [--vst3 BUNDLE] [--lv2 BUNDLE] [--keep]
#
# For each bundle given: the amp track carries Colvane, the DI track feeds its side-chain
# through Ardour's own side-chain input and a send, with Ardour's automatic pin mapping;
# then four exports of the master bus (plug-in output left, the DI as Ardour plays it right)
# and a save-and-reopen of the session check:
#   sidechain-connected     the DI track reaches the plug-in's side-chain pins
#   latency-reported        Ardour sees 960 samples (20 ms)
#   listen-di-at-lag-0      "Listen DI" plays the DI at lag 0 after latency compensation
#   latency-compensated     the amp through a neutral correction lines up with the DI track
#                           (1.5 ms late and inverted, as generated)
#   mix-sums-6db            the plug-in's "Mix" of the hand-corrected pair: +6.02 dB
#   sum-6db                 the hand-corrected amp summed with the DI track: +6.02 dB
#   values-*, state-*       the parameters shown at instantiation, after setting them and
#                           after a reopen; the plug-in's stored state across a re-save
# Headless Ardour cannot import audio, so the tracks record placeholder regions and the
# generated signals are swapped into the session's audio files (same names, same length).
# Everything lives in a fresh temporary HOME (Ardour's configuration and VST3 cache, the
# bundles in its ~/.vst3 and ~/.lv2), removed at the end unless --keep.
# Exit status: 0 all checks passed, 1 a check failed, 77 Ardour is not installed.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
checker="" vst3="" lv2="" keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --checker) checker="$2"; shift 2 ;;
        --vst3) vst3="$2"; shift 2 ;;
        --lv2) lv2="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 --checker PATH [--vst3 BUNDLE] [--lv2 BUNDLE] [--keep]" >&2; exit 2 ;;
    esac
done
if [ -z "$checker" ] || { [ -z "$vst3" ] && [ -z "$lv2" ]; }; then
    echo "usage: $0 --checker PATH [--vst3 BUNDLE] [--lv2 BUNDLE] [--keep]" >&2
    exit 2
fi

lua_host="$(command -v ardour7-lua || true)"
exporter="$(command -v ardour7-export || true)"
ardour_lib="${ARDOUR_LIB_DIR:-/usr/lib/ardour7}"
scanner="$ardour_lib/ardour-vst3-scanner"
if [ -z "$lua_host" ] || [ -z "$exporter" ] || [ ! -x "$scanner" ]; then
    echo "SKIP: Ardour 7 is not installed (ardour7-lua, ardour7-export and $scanner are needed; apt package 'ardour')"
    exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/colvane-ardour.XXXXXX")"
cleanup() { if [ "$keep" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
export LV2_PATH="$HOME/.lv2" VST3_PATH="$HOME/.vst3"
# Ardour prints numbers with the C library; keep them in one format whatever the user's locale.
export LC_ALL=C
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# A hung Ardour is stopped and counts as a failure; these runs take seconds.
guard() { timeout -k 10 300 "$@"; }

failures=0
misses=0
crashes=0
exports=0
results=()
log="$work/log"
mkdir -p "$log"

step_start=$SECONDS
step() { echo "-- $1 (at $((SECONDS - step_start)) s)"; }

# One session with the three tracks, its placeholders then swapped for the signals.
step "recording the placeholder regions"
if ! guard "$lua_host" "$here/record.lua" "$work/rec" rec 3 "$here" > "$log/record.txt" 2>&1 || ! grep -q '^RECORDED' "$log/record.txt"; then
    cat "$log/record.txt"
    echo "FAIL: could not record the session"
    exit 1
fi
while read -r _ track path; do
    case "$track" in
        Amp) signal=amp ;;
        *) signal=di ;;
    esac
    if ! "$checker" fill "$path" "$path.new" "$signal" || ! mv "$path.new" "$path"; then
        echo "FAIL: could not replace $path"
        exit 1
    fi
done < <(grep '^SOURCE ' "$log/record.txt")
if [ "$(grep -c '^SOURCE ' "$log/record.txt")" -ne 6 ]; then
    cat "$log/record.txt"
    echo "FAIL: the three stereo tracks should have recorded six files"
    exit 1
fi
# Ardour would draw the placeholders' waveforms; nothing reads them here.
rm -rf "$work/rec/peaks"/*

report() { # report <format> <check> PASS|FAIL [detail]
    results+=("$1 $2 $3${4:+: $4}")
    [ "$3" = PASS ] || failures=$((failures + 1))
}

# export_and_compare <format> <session dir> <snapshot> <check> side-chain|plain <compare options...>
# ardour7-export dies as it ends in about a third of its runs here (an Ardour 7 fault,
# "free(): invalid next size", with or without Colvane), and the file of such a run can hold
# garbage: only an export whose process ended normally is used. And now and then (one
# export in 10 to 40 here) Ardour hands the side-chain over 16 samples later than in the
# others, the same with a build whose DI path is a fixed delay line: a side-chain check
# whose export misses is exported again, and passes only when a later export of the same
# session meets it. Both go on until a usable export settles the check; the bounds (30 runs,
# 10 usable exports) lie far beyond what Ardour's faults need and only stop a plug-in that
# misses every time. Every abnormal end and every such miss is counted and printed.
export_and_compare() {
    local fmt="$1" dir="$2" snap="$3" check="$4" kind="$5"; shift 5
    local out="$work/$fmt-$snap.wav" status attempt=0 usable=0 text="" rc=2 missed=()
    while [ "$attempt" -lt 30 ]; do
        attempt=$((attempt + 1))
        rm -f "$out"
        exports=$((exports + 1))
        guard "$exporter" -b float -o "$out" "$dir" "$snap" > "$log/$fmt-export-$snap-$attempt.txt" 2>&1
        status=$?
        if [ "$status" -ne 0 ]; then
            crashes=$((crashes + 1))
            echo "   ardour7-export of '$snap' ended with status $status (run $attempt, not used): $(tail -n 1 "$log/$fmt-export-$snap-$attempt.txt")"
            continue
        fi
        text="$("$checker" compare "$out" "$@" 2>&1)"
        rc=$?
        [ "$rc" -eq 2 ] && continue
        usable=$((usable + 1))
        [ "$rc" -eq 0 ] || [ "$kind" != side-chain ] && break
        missed+=("$(echo "$text" | sed -n 's/^ *figures: //p')")
        [ "$usable" -ge 10 ] && break
        echo "   $check, usable export $usable: $(echo "$text" | sed -n 's/^ *figures: //p'); exporting again"
    done
    echo "   $check ($snap):"
    [ -n "$text" ] && echo "$text"
    if [ "$usable" -eq 0 ]; then
        report "$fmt" "$check" FAIL "no usable export of '$snap' in $attempt runs of ardour7-export"
        return
    fi
    local figures
    figures="$(echo "$text" | sed -n 's/^ *figures: //p')"
    if [ "$rc" -eq 0 ]; then
        if [ "${#missed[@]}" -gt 0 ]; then
            misses=$((misses + ${#missed[@]}))
            figures="$figures (after ${#missed[@]} export(s) that missed: ${missed[*]})"
        fi
        report "$fmt" "$check" PASS "$figures"
    else
        report "$fmt" "$check" FAIL "$(echo "$text" | grep -v 'figures:' | sed 's/^ *//' | paste -sd ';' -)${figures:+ [$figures]}"
    fi
}

# The stored plug-in state of a snapshot: the VST3's chunk in the session file; for the LV2,
# the state folder the snapshot names in the session's plugins folder and its state file.
# Ardour saves an LV2's state in a new folder and drops it again when it equals the last
# one, so the same folder named twice means Ardour itself found the two states equal.
stored_state() { # stored_state <format> <dir> <snapshot>
    if [ "$1" = vst3 ]; then
        sed -n 's:.*<chunk>\(.*\)</chunk>.*:\1:p' "$2/$3.ardour"
    else
        local id statedir
        id="$(grep -o '<Processor id="[0-9]*" name="Colvane[^"]*"[^>]*type="lv2"' "$2/$3.ardour" | head -n1 | sed 's/^<Processor id="\([0-9]*\)".*/\1/')"
        statedir="$(grep -o '<lv2 [^>]*state-dir="[^"]*"' "$2/$3.ardour" | head -n1 | sed 's/.*state-dir="\([^"]*\)".*/\1/')"
        if [ -n "$id" ] && [ -n "$statedir" ] && [ -f "$2/plugins/$id/$statedir/state.ttl" ]; then
            echo "plugins/$id/$statedir"
            cat "$2/plugins/$id/$statedir/state.ttl"
        fi
    fi
}

run_format() { # run_format <vst3|lv2> <bundle>
    local fmt="$1" bundle="$2"
    local dir="$work/$fmt"
    echo "== $fmt: $bundle"
    if [ "$fmt" = vst3 ]; then
        # Older than the scanner's cache entry, or Ardour takes the entry as stale.
        cp -a "$bundle" "$HOME/.vst3/" || return 1
        step "scanning the VST3 bundle"
        if ! LD_LIBRARY_PATH="$ardour_lib" guard "$scanner" -f "$HOME/.vst3/$(basename "$bundle")" > "$log/scan.txt" 2>&1; then
            cat "$log/scan.txt"
            report "$fmt" scan FAIL "ardour-vst3-scanner refused the bundle"
            return
        fi
    else
        cp -a "$bundle" "$HOME/.lv2/" || return 1
    fi
    cp -r "$work/rec" "$dir"

    step "inserting the plug-in, side-chain and snapshots"
    guard "$lua_host" "$here/setup.lua" "$dir" rec "$fmt" "$here" > "$log/$fmt-setup.txt" 2>&1
    grep -v '^plugin \|call-slot\|direct dispatch\|No synth for midi\|Butler drops' "$log/$fmt-setup.txt" | sed 's/^/   /'
    while read -r _ check verdict detail; do
        report "$fmt" "$check" "$verdict" "${detail#: }"
    done < <(grep '^CHECK ' "$log/$fmt-setup.txt" | sed 's/^\(CHECK [^ ]* [A-Z]*\)\(.*\)$/\1 \2/')
    if ! grep -q '^SETUP DONE' "$log/$fmt-setup.txt"; then
        report "$fmt" setup FAIL "the session could not be prepared (see above)"
        return
    fi

    step "reopening the saved session"
    guard "$lua_host" "$here/reopen.lua" "$dir" "$fmt" "$here" > "$log/$fmt-reopen.txt" 2>&1
    grep -v '^plugin \|call-slot\|direct dispatch\|No synth for midi\|Butler drops' "$log/$fmt-reopen.txt" | sed 's/^/   /'
    while read -r _ check verdict detail; do
        report "$fmt" "$check" "$verdict" "${detail#: }"
    done < <(grep '^CHECK ' "$log/$fmt-reopen.txt" | sed 's/^\(CHECK [^ ]* [A-Z]*\)\(.*\)$/\1 \2/')
    if grep -q '^REOPEN DONE' "$log/$fmt-reopen.txt"; then
        local before after
        before="$(stored_state "$fmt" "$dir" sum)"
        after="$(stored_state "$fmt" "$dir" sum-reopened)"
        if [ -z "$before" ]; then
            report "$fmt" state-unchanged-by-reopen FAIL "no stored plug-in state found in the saved session"
        elif [ "$before" = "$after" ]; then
            if [ "$fmt" = lv2 ]; then
                report "$fmt" state-unchanged-by-reopen PASS "Ardour kept $(echo "$before" | head -n1) for the re-save: the plug-in's state equals the saved one"
            else
                report "$fmt" state-unchanged-by-reopen PASS "${#before} characters, identical after reopen and re-save"
            fi
        else
            report "$fmt" state-unchanged-by-reopen FAIL "the state saved after the reopen differs (${#before} then ${#after} characters)"
        fi
    else
        report "$fmt" reopen FAIL "the saved session could not be reopened"
    fi

    step "exporting"
    export_and_compare "$fmt" "$dir" listen listen-di-at-lag-0 side-chain --lag 0 --sign 1 --gain-db 0
    export_and_compare "$fmt" "$dir" aligned latency-compensated plain --lag 72 --sign -1 --gain-db 0
    export_and_compare "$fmt" "$dir" mix mix-sums-6db side-chain --lag 0 --sign 1 --gain-db 6.02
    export_and_compare "$fmt" "$dir" sum sum-6db plain --lag 0 --sign 1 --gain-db 6.02
}

[ -n "$vst3" ] && run_format vst3 "$vst3"
[ -n "$lv2" ] && run_format lv2 "$lv2"

echo "== results (ardour7-export runs: $exports, ended abnormally: $crashes, side-chain exports that missed and were repeated: $misses)"
for r in "${results[@]}"; do echo "   $r"; done
echo "== $((SECONDS - step_start)) s"
[ "$failures" -eq 0 ] || { echo "== $failures check(s) failed"; exit 1; }
echo "== all checks passed"
