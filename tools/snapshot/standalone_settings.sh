#!/usr/bin/env bash
# Starts the Standalone on a virtual display of its own with one settings file in place, then
# asks it to quit the way a terminal does (SIGINT) and checks what became of the file:
#   nested, entries, pipe, cut
#                          damaged (cut: a save cut off inside its last tag): moved aside
#                          whole, one line on standard error, and the program runs on with
#                          default settings, which it saves at the end;
#   sound                  read and kept: its values are the ones saved at the end, and the
#                          file an unfinished save left beside it is gone;
#   stuck                  damaged with no name left to move it to: left as it was, unread
#                          and not written.
# SIGINT is sent once the program's handlers are in place (and, for a damaged file, once the
# line is out); the waits are bounds on a hang, never measures of speed.
# Usage: standalone_settings.sh <Standalone executable> nested|entries|pipe|cut|sound|stuck
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/standalone_run.sh"
app="$1"
kind="$2"
test_name="$kind"
reason=
settings="$home/.config/Colvane.settings"
mkdir "$home/.config"

header='<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>'
case "$kind" in
    nested | stuck)
        reason="nested more than 16 levels deep"
        { echo "$header"
          printf '  <VALUE name="audioSetup">'
          awk 'BEGIN { for (i = 0; i < 30000; ++i) printf "<a>"; for (i = 0; i < 30000; ++i) printf "</a>" }'
          printf '</VALUE>\n</PROPERTIES>\n'; } > "$work/original" ;;
    entries)
        reason="more than 2048 elements"
        { echo "$header"
          awk 'BEGIN { for (i = 0; i < 50000; ++i) printf "  <VALUE name=\"k%d\" val=\"1\"/>\n", i }'
          echo '</PROPERTIES>'; } > "$work/original" ;;
    pipe)
        reason="a named pipe, not a file" ;;
    cut)
        # A learnt state, and the file ends where its last tag begins.
        reason="damaged markup"
        { echo "$header"
          echo '  <VALUE name="shouldMuteInput" val="0"/>'
          echo '  <VALUE name="audioSetup" val=""/>'
          printf '<' ; } > "$work/original" ;;
    sound)
        # Two values the program keeps as it read them: muting the input (its default is on)
        # and the last state file, whose name needs escaping.
        { echo "$header"
          echo '  <VALUE name="shouldMuteInput" val="0"/>'
          echo '  <VALUE name="lastStateFile" val="/home/bassist/Takes &lt;2&gt; &amp; DI.colvane"/>'
          echo '  <VALUE name="audioSetup" val=""/>'
          echo '</PROPERTIES>'; } > "$work/original" ;;
    *)
        echo "unknown kind '$kind'" >&2
        exit 2 ;;
esac
if [ "$kind" = pipe ]; then
    mkfifo "$settings"
else
    cp "$work/original" "$settings"
fi
unfinished="$home/.config/Colvane_temp5e77ab1e.settings"
if [ "$kind" = sound ]; then
    printf '<PROPERTIES><VALUE name="windowX" val="1' > "$unfinished"
fi
if [ "$kind" = stuck ]; then
    echo 1 > "$settings.damaged"
    for n in $(seq 2 99); do echo "$n" > "$settings.damaged-$n"; done
fi

display_start "$work" || exit 1
standalone_start "$app" "$home" "$work/stderr"

said() { grep -c '^Colvane: the settings file' "$work/stderr" || true; }
ready() { standalone_ready && { [ "$kind" = sound ] || [ "$(said)" -gt 0 ]; }; }
standalone_ready_or_fail ready
standalone_end INT || fail "the Standalone did not quit within $standalone_bound s"
[ "$standalone_status" -eq 0 ] || fail "the Standalone quit with status $standalone_status"

opening="Colvane: the settings file '$settings' was unreadable ($reason)"
case "$kind" in
    nested | entries | pipe | cut)
        [ "$(said)" -eq 1 ] && grep -qxF "$opening, moved it to '$settings.damaged'; starting with default settings." "$work/stderr" \
            || fail "not the one line expected"
        if [ "$kind" = pipe ]; then
            [ -p "$settings.damaged" ] || fail "the pipe was not moved aside"
        else
            cmp -s "$work/original" "$settings.damaged" || fail "the damaged file was not moved aside whole"
        fi
        # Written at the end from the defaults; only the window, as it closes, writes its place.
        grep -q '<VALUE name="windowX"' "$settings" || fail "no settings saved with the window's place" ;;
    sound)
        [ "$(said)" -eq 0 ] || fail "a sound settings file was reported"
        if ls "$settings".damaged* > /dev/null 2>&1; then fail "a sound settings file was moved aside"; fi
        grep -qF '<VALUE name="shouldMuteInput" val="0"/>' "$settings" \
            && grep -qF '<VALUE name="lastStateFile" val="/home/bassist/Takes &lt;2&gt; &amp; DI.colvane"/>' "$settings" \
            || fail "the settings read were not the ones saved"
        grep -q '<VALUE name="windowX"' "$settings" || fail "no settings saved with the window's place"
        if [ -e "$unfinished" ]; then fail "what an unfinished save left was not removed"; fi ;;
    stuck)
        [ "$(said)" -eq 1 ] && grep -qxF "$opening and could not be moved aside (99 damaged settings files are already beside it); starting with default settings, which will not be saved." "$work/stderr" \
            || fail "not the one line expected"
        cmp -s "$work/original" "$settings" || fail "the damaged file did not stay as it was"
        if [ -e "$settings.damaged-100" ]; then fail "a hundredth damaged file was made"; fi ;;
esac
echo "$kind: as expected"
