# A private display for a wine test: sourced by a test's script (bash), which then runs its
# program under wine. Xvfb picks a free display, the wine prefix is the test's own (the wine
# server and desktop of a shared prefix may be bound to another, or a vanished, display, and
# other tests may be using them), and everything started here is ended when the script exits.
#   wine_display_start PREFIX_DIR TOOL...
# checks that every TOOL (beside Xvfb and wine) is installed, exits 77 (skipped) when one is
# missing or Xvfb does not start, and exports DISPLAY, WINEPREFIX and WINEDEBUG. Extra process
# ids for the cleanup go in wine_display_pids.
wine_display_pids=
wine_display_start() {
    local prefix="$1" tool display_file number _
    shift
    for tool in Xvfb wine "$@"; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
    done
    display_file=$(mktemp)
    # The server picks a free display and writes its number to descriptor 5.
    Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$display_file" 2>/dev/null &
    wine_display_xvfb_pid=$!
    for _ in $(seq 1 100); do
        [[ -s "$display_file" ]] && break
        sleep 0.1
    done
    number=$(head -n1 "$display_file" 2>/dev/null)
    rm -f "$display_file"
    if [[ -z "$number" ]]; then
        echo "skipped: Xvfb did not start"
        kill "$wine_display_xvfb_pid" 2>/dev/null
        exit 77
    fi
    # For every wine process, winepath included.
    export DISPLAY=":$number" WINEPREFIX="$prefix" WINEDEBUG=-all
    trap wine_display_cleanup EXIT
    # Make the prefix whole before the program starts: a program started on a prefix still
    # being made can fail to load its system libraries ("could not load kernel32.dll").
    wineboot -i >/dev/null 2>&1
    wineserver -w 2>/dev/null
}
wine_display_cleanup() {
    [[ -n "$wine_display_pids" ]] && kill $wine_display_pids 2>/dev/null
    wineserver -k 2>/dev/null
    kill "$wine_display_xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
