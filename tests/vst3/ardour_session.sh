#!/bin/sh
# Ardour plays and reloads the organ (tests/support/ardour) with the VST 3 bundle in the home's
# ~/.vst3, indexed by Ardour's scanner first.
#   ardour_session.sh LUA_TOOL SCANNER BUNDLE FORMAT_LUA WORKDIR
set -u
lua="$1" scanner="$2" bundle="$3" format_lua="$4" work="$5"
support="$(dirname "$0")/../support/ardour"
. "$support/session.sh"
ardour_session_home "$work"
mkdir -p "$HOME/.vst3"
cp -r "$bundle" "$HOME/.vst3/"
copy="$HOME/.vst3/$(basename "$bundle")"
# Ardour trusts its cache entry only when it is newer than the module, and the scanner dates
# the entry in whole seconds: the copy is dated well before, so a copy and a scan within one
# second cannot leave the entry looking stale.
then=$(($(date +%s) - 10))
find "$copy" -exec touch -h -d "@$then" {} +
if ! LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 120 "$scanner" -f "$copy" \
    >"$work/scan.log" 2>&1; then
    cat "$work/scan.log"
    echo "FAIL: the scanner did not index the bundle"
    exit 1
fi
# The saved session holds the organ's own chunk ("MGst", base64 "TUdzd" at the aligned offset
# where Ardour's VST 3 preset header ends).
saved_state_check() { ardour_state_check "the organ's state chunk" 'TUdzd' "$1/session.ardour"; }
ardour_session_play "$lua" "$support/session.lua" "$format_lua" "$work"
