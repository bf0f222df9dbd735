#!/bin/sh
# Ardour plays and reloads the organ (tests/support/ardour) with the LV2 bundle on LV2_PATH.
#   ardour_session.sh LUA_TOOL BUNDLE FORMAT_LUA WORKDIR
set -u
lua="$1" bundle="$2" format_lua="$3" work="$4"
support="$(dirname "$0")/../support/ardour"
. "$support/session.sh"
ardour_session_home "$work"
export LV2_PATH="$(dirname "$bundle")"
# The saved session keeps the organ's state: its chunk under the plug-in's key, beside the
# ports' values, in the plug-in's state directory.
saved_state_check() { ardour_state_check "the organ's state" 'urn:mallowgrove:organ#state' "$1"; }
ardour_session_play "$lua" "$support/session.lua" "$format_lua" "$work"
