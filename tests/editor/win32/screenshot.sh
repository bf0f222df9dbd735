#!/usr/bin/env bash
# The Win32 back-end inside a real window: runs the test host under wine on a private Xvfb
# server, takes a screenshot of the editor's place on the screen and compares it with the
# canvas the host wrote. Exit 77 (skipped) when Xvfb, wine or ImageMagick is missing.
#   screenshot.sh HOST_EXE OUTPUT_DIR
set -u
host_exe="$1"
out="$2"
for tool in Xvfb wine import compare; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
mkdir -p "$out"
rm -f "$out"/editor-win32-*

# The server picks a free display and writes its number to descriptor 5.
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$out/editor-win32-display" 2>/dev/null &
xvfb_pid=$!
host_pid=
for _ in $(seq 1 100); do
    [[ -s "$out/editor-win32-display" ]] && break
    sleep 0.1
done
number=$(head -n1 "$out/editor-win32-display" 2>/dev/null)
[[ -n "$number" ]] || { echo "skipped: Xvfb did not start"; kill "$xvfb_pid" 2>/dev/null; exit 77; }
display=":$number"
export DISPLAY="$display"  # for every wine process, winepath included
# A wine prefix of its own: the wine server and desktop of the shared prefix may be bound to
# another (or a vanished) display, and other tests may be using them.
export WINEPREFIX="$out/../editor-wineprefix" WINEDEBUG=-all
cleanup() {
    kill $host_pid 2>/dev/null
    wineserver -k 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT
# Make the prefix whole before the program starts: a program started on a prefix still being
# made can fail to load its system libraries ("could not load kernel32.dll").
wineboot -i >/dev/null 2>&1
wineserver -w 2>/dev/null

wine "$host_exe" "$(winepath -w "$out" 2>/dev/null || echo "$out")" &
host_pid=$!
for _ in $(seq 1 2400); do
    [[ -e "$out/editor-win32-ready" ]] && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -e "$out/editor-win32-ready" ]]; then
    wait "$host_pid"
    echo "the test host did not get ready (status $?)"
    exit 1
fi
read -r x y < "$out/editor-win32-ready"
import -display "$display" -window root -crop "480x400+$x+$y" +repage "$out/editor-win32.png"
touch "$out/editor-win32-done"
wait "$host_pid"
host_status=$?
convert "$out/editor-win32-canvas.bmp" "$out/editor-win32-canvas.png"
differing=$(compare -metric AE "$out/editor-win32.png" "$out/editor-win32-canvas.png" null: 2>&1)
echo "screenshot $out/editor-win32.png: $differing pixels differ from the canvas; host status $host_status"
[[ "$host_status" == 0 && "$differing" == 0 ]]
