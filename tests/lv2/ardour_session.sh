#!/bin/sh
# Ardour plays and reloads the organ: a session on Ardour's Lua tool (ardour_session.lua) with
# the LV2 bundle on LV2_PATH, in a home of its own, each phase bounded in time.
#   ardour_session.sh LUA_TOOL BUNDLE SCRIPT WORKDIR
set -u
lua="$1" bundle="$2" script="$3" work="$4"
rm -rf "$work" && mkdir -p "$work/home"
export HOME="$work/home"
export LV2_PATH="$(dirname "$bundle")"
for phase in render reload; do
    if [ "$phase" = reload ]; then
        # The saved session keeps the organ's state: its chunk under the plug-in's key, beside
        # the ports' values, in the plug-in's state directory.
        if ! grep -rqs 'urn:mallowgrove:organ#state' "$work/session"; then
            echo "FAIL: the saved session holds no state of the organ"
            exit 1
        fi
        echo "PASS: the saved session holds the organ's state"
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
