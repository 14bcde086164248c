#!/usr/bin/env bash
# Ends the Standalone with a signal (INT from a terminal's Ctrl-C, HUP when its terminal
# closes, TERM from a logout, a service manager or `kill`) and checks that it saved what its
# close button saves: the window's place, the audio setup, the input's mute and the plug-in's
# state (`filterState`), which the next start restores.
#
# It starts with a learnt correction in its settings (every record a save holds), passed
# through a leftover attribute that the plug-in drops as it restores: the state saved at the
# end is then the plug-in's own save of what it restored, byte for byte the reference save,
# and not the text it was given. A second start from the file so saved must save it again
# unchanged.
#
# DISPLAY in place of a signal ends the program's X server instead (a remote session that
# drops): the program saves the same, says in one line that it lost its display, and exits
# with status 1. Each start then has a display of its own.
# Usage: standalone_signals.sh <Standalone executable> INT|HUP|TERM|DISPLAY <reference state save>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/standalone_run.sh"
app="$1"
signal="$2"
reference="$3"
test_name="SIG$signal"
[ "$signal" != DISPLAY ] || test_name="display lost"
settings="$home/.config/Colvane.settings"
mkdir "$home/.config"

# The framework keeps a binary value in its settings as "<bytes>.<characters>": six bits a
# character from this alphabet, least significant bits first.
alphabet='.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+'

# encode <file>: the file's bytes in that form.
encode() {
    od -An -v -tu1 "$1" | LC_ALL=C awk -v size="$(wc -c < "$1")" -v alphabet="$alphabet" '
        BEGIN { printf "%d.", size; value = 0; bits = 0 }
        { for (i = 1; i <= NF; ++i) {
              value += $i * 2 ^ bits; bits += 8
              for (; bits >= 6; bits -= 6) { printf "%s", substr(alphabet, value % 64 + 1, 1); value = int(value / 64) } } }
        END { if (bits > 0) printf "%s", substr(alphabet, value % 64 + 1, 1) }'
}

# decode <text> <file>: writes the bytes the text stands for.
decode() {
    LC_ALL=C awk -v text="$1" -v alphabet="$alphabet" 'BEGIN {
        dot = index(text, "."); size = substr(text, 1, dot - 1) + 0; value = 0; bits = 0; written = 0
        for (i = dot + 1; i <= length(text) && written < size; ++i) {
            value += (index(alphabet, substr(text, i, 1)) - 1) * 2 ^ bits; bits += 6
            for (; bits >= 8 && written < size; bits -= 8) { printf "%c", value % 256; value = int(value / 256); ++written } } }' > "$2"
}

# The reference with a leftover attribute on its root: the same header (magic and text length,
# little-endian) around the longer text and its terminating zero byte.
text="$(tail -c +9 "$reference" | tr -d '\0')"
[[ "$text" == *"<COLVANE "* ]] || fail "the reference '$reference' is not a saved state"
text="${text/<COLVANE /<COLVANE leftover=\"from an older version\" }"
length="$(printf '%s' "$text" | wc -c)"
{ head -c 4 "$reference"
  printf "\\$(printf %03o $((length & 255)))\\$(printf %03o $((length >> 8 & 255)))\\$(printf %03o $((length >> 16 & 255)))\\$(printf %03o $((length >> 24 & 255)))"
  printf '%s\0' "$text"; } > "$work/given"
{ echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo
  echo '<PROPERTIES>'
  echo "  <VALUE name=\"filterState\" val=\"$(encode "$work/given")\"/>"
  echo '</PROPERTIES>'; } > "$settings"

for start in first second; do
    [ -n "$display_pid" ] || display_start "$work" || exit 1
    standalone_start "$app" "$home" "$work/stderr"
    standalone_ready_or_fail standalone_ready "$start start: "
    if [ "$signal" = DISPLAY ]; then
        lost="$DISPLAY"
        kill -KILL "$display_pid"
        wait "$display_pid" 2> /dev/null || true
        display_pid=
        outcome=0
        standalone_await false || outcome=$?
        [ "$outcome" -eq 1 ] || fail "$start start: the Standalone was still running $standalone_bound s after its display ended"
        [ "$standalone_status" -eq 1 ] || fail "$start start: the Standalone ended with status $standalone_status, not 1"
        [ "$(grep -c '^Colvane' "$work/stderr" || true)" -eq 1 ] \
            && grep -qxF "Colvane: lost the connection to the display '$lost'; the settings and the plug-in's state were saved." "$work/stderr" \
            || fail "$start start: not the one line expected"
    else
        standalone_end "$signal" || fail "$start start: the Standalone did not end within $standalone_bound s of SIG$signal"
        [ "$standalone_status" -eq 0 ] || fail "$start start: the Standalone ended with status $standalone_status"
    fi
    for name in windowX windowY audioSetup shouldMuteInput filterState; do
        grep -q "<VALUE name=\"$name\"" "$settings" || fail "$start start: '$name' was not saved"
    done
    saved="$(sed -n 's/.*<VALUE name="filterState" val="\([^"]*\)".*/\1/p' "$settings")"
    decode "$saved" "$work/saved"
    cmp -s "$work/saved" "$reference" || fail "$start start: the plug-in's state saved is not its own save of the state restored"
done
echo "$test_name: the plug-in's state and the settings saved, and restored at the next start"
