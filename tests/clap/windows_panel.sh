#!/usr/bin/env bash
# The CLAP panel in a host's window under wine, on a private Xvfb server, with a wine prefix
# of its own: the wine server and desktop of the shared prefix may be bound to another (or no)
# display, and other tests may be using them. Exit 77 (skipped) when Xvfb or wine is missing.
#   windows_panel.sh TEST_EXE PREFIX_DIR
set -u
test_exe="$1"
prefix="$2"
for tool in Xvfb wine; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
display_file=$(mktemp)
# The server picks a free display and writes its number to descriptor 5.
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.1
done
number=$(head -n1 "$display_file" 2>/dev/null)
rm -f "$display_file"
[[ -n "$number" ]] || { echo "skipped: Xvfb did not start"; kill "$xvfb_pid" 2>/dev/null; exit 77; }
export DISPLAY=":$number" WINEPREFIX="$prefix" WINEDEBUG=-all
cleanup() {
    wineserver -k 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT
# Make the prefix whole before the program starts: a program started on a prefix still being
# made can fail to load its system libraries ("could not load kernel32.dll").
wineboot -i >/dev/null 2>&1
wineserver -w 2>/dev/null
wine "$test_exe" --gtest_filter='ClapPluginWindows.*'
