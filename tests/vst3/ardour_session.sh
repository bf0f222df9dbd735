#!/bin/sh
# Ardour plays and reloads the organ: a session on Ardour's Lua tool (ardour_session.lua) with
# the VST 3 bundle, in a home of its own, each phase bounded in time.
#   ardour_session.sh LUA_TOOL SCANNER BUNDLE SCRIPT WORKDIR
set -u
lua="$1" scanner="$2" bundle="$3" script="$4" work="$5"
rm -rf "$work" && mkdir -p "$work/home/.vst3"
export HOME="$work/home"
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
for phase in render reload; do
    if [ "$phase" = reload ]; then
        # The saved session holds the organ's own chunk ("MGst", base64 "TUdzd" at the
        # aligned offset where Ardour's VST 3 preset header ends).
        if ! grep -q 'TUdzd' "$work/session/session.ardour"; then
            echo "FAIL: the saved session holds no state of the organ"
            exit 1
        fi
        echo "PASS: the saved session holds the organ's state chunk"
    fi
    timeout 180 "$lua" "$script" "$phase" "$work/session" >"$work/$phase.log" 2>&1
    status=$?
    grep -E '^(PASS|FAIL|DONE|Error)' "$work/$phase.log"
    if [ "$status" -ne 0 ] || grep -q '^FAIL' "$work/$phase.log" ||
        ! grep -q "^DONE: $phase" "$work/$phase.log"; then
        echo "FAIL: phase $phase (exit $status; log $work/$phase.log)"
        exit 1
    fi
done
echo "ardour session: played and reloaded"
