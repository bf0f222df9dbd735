# Ardour plays and reloads the organ: sourced (sh) by a format's test script, which prepares
# the plug-in where Ardour finds it and defines `saved_state_check` (run before the reload, it
# prints PASS/FAIL and returns non-zero when the saved session holds no state of the organ).
#   ardour_session_home WORKDIR        a fresh WORKDIR with a home of its own
#   ardour_session_play LUA_TOOL SESSION_LUA FORMAT_LUA WORKDIR
# runs the two phases of SESSION_LUA, each bounded in time, and exits on the first failure.
#   ardour_state_check WHAT PATTERN PATH...   PASS when a named file (folders searched through)
#                                             holds PATTERN: a `saved_state_check` in one line
ardour_state_check() {
    what="$1" pattern="$2"
    shift 2
    if ! grep -rqs -- "$pattern" "$@"; then
        echo "FAIL: the saved session holds no state of the organ"
        return 1
    fi
    echo "PASS: the saved session holds $what"
}
ardour_session_home() {
    rm -rf "$1" && mkdir -p "$1/home"
    export HOME="$1/home"
}
ardour_session_play() {
    lua="$1" session_lua="$2" format_lua="$3" work="$4"
    for phase in render reload; do
        if [ "$phase" = reload ]; then
            saved_state_check "$work/session" || exit 1
        fi
        timeout 180 "$lua" "$session_lua" "$phase" "$work/session" "$format_lua" \
            >"$work/$phase.log" 2>&1
        status=$?
        grep -E '^(PASS|FAIL|DONE|Error)' "$work/$phase.log"
        if [ "$status" -ne 0 ] || grep -q '^FAIL' "$work/$phase.log" ||
            ! grep -q "^DONE: $phase" "$work/$phase.log"; then
            echo "FAIL: phase $phase (exit $status; log $work/$phase.log)"
            exit 1
        fi
    done
    echo "ardour session: played and reloaded"
}
