#!/bin/bash
# How often Ardour 7's command-line export (ardour7-export) crashes on a saved session
# with no plug-in, with Colvane's VST3 and with its LV2, the three runs interleaved so
# that they share the machine's load. Needs the Debian package `ardour`.
#
#   tools/ardour/export/crash-rate.sh [--keep] [runs per configuration, default 20] [build dir, default build/release]
#
# Everything happens under a fresh HOME in a temporary folder (bundles, Ardour's
# settings and plug-in cache, the sessions); the installed plug-ins are not touched.
# The folder (some 30 MB) is removed at the end, also when the run is interrupted;
# --keep leaves it, with the logs of the failed exports, and prints where it is.
# Prints one line per export and the totals. The crash, when it comes, is Ardour's own
# heap corruption at the end of the export ("free(): invalid next size" and the like),
# and it comes without any plug-in in the session as well.
set -u
here=$(cd "$(dirname "$0")" && pwd)
keep=0
if [ "${1:-}" = --keep ]; then keep=1; shift; fi
runs=${1:-20}
build=$(cd "${2:-build/release}" && pwd)
artefacts=$build/plugin/Colvane_artefacts/Release
for b in "$artefacts/VST3/Colvane.vst3" "$artefacts/LV2/Colvane.lv2"; do
    [ -d "$b" ] || { echo "missing $b: build the plug-in first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/colvane-export-rate.XXXXXX) || exit 1
running=
cleanup() {
    # An export still running (the run was interrupted) ends before its folder goes.
    if [ -n "$running" ]; then kill "$running" 2> /dev/null; wait "$running" 2> /dev/null; fi
    if [ $keep = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
# A signal ends the script through its EXIT trap.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# The log that explains a failure, before its folder goes.
show() { echo "--- $1" >&2; tail -n 30 "$1" >&2; }
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_CACHE_HOME=$work/.cache LV2_PATH=$work/.lv2:/usr/lib/lv2
mkdir -p "$work/.vst3" "$work/.lv2" "$work/sessions" "$work/.config/ardour7"
# Copies keep their build time: a plug-in cache no newer than its bundle counts as stale.
cp -rp "$artefacts/VST3/Colvane.vst3" "$work/.vst3/"
cp -rp "$artefacts/LV2/Colvane.lv2" "$work/.lv2/"

# Ardour loads a VST3 only after its scanner has seen the bundle.
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner "$work/.vst3/Colvane.vst3" > "$work/scan.log" 2>&1 \
    || { echo "the VST3 scan failed" >&2; show "$work/scan.log"; exit 1; }

configs=(none vst3 lv2)
cd "$work/sessions"
for k in "${configs[@]}"; do
    ardour7-lua "$here/make_session.lua" "$work/sessions/$k" "$k" "$k" > "$work/make-$k.log" 2>&1
    [ -f "$work/sessions/$k/$k.ardour" ] || { echo "no $k session" >&2; show "$work/make-$k.log"; exit 1; }
    [ $k = none ] || grep -q Colvane "$work/sessions/$k/$k.ardour" \
        || { echo "Colvane is not in the $k session" >&2; show "$work/make-$k.log"; exit 1; }
done

declare -A failed
for k in "${configs[@]}"; do failed[$k]=0; done
for i in $(seq 1 "$runs"); do
    for k in "${configs[@]}"; do
        log=$work/export-$k-$i.log
        # Waited for in the background, so that a signal reaches the traps at once; the
        # wait is quiet, so that a crash is counted here, not announced by this shell.
        timeout 300 ardour7-export "$k" "$k" -o "$work/export-$k.wav" > "$log" 2>&1 &
        running=$!
        wait $running 2> /dev/null
        rc=$?
        running=
        what=$(grep -m1 -oE 'free\(\).*|corrupted.*|double free.*|munmap_chunk.*|malloc\(\).*' "$log")
        [ $rc = 124 ] && what="no end after 300 s"
        echo "$k run $i: exit $rc $what"
        if [ $rc = 0 ]; then rm -f "$log"; else failed[$k]=$((failed[$k] + 1)); fi
    done
done
for k in "${configs[@]}"; do echo "$k: ${failed[$k]}/$runs exports failed"; done
