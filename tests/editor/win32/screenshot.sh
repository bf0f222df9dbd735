#!/usr/bin/env bash
# The Win32 back-end inside a real window: runs the test host under wine on a private Xvfb
# server, takes a screenshot of the editor's place on the screen and compares it with the
# canvas the host wrote. Exit 77 (skipped) when Xvfb, wine or ImageMagick is missing.
#   screenshot.sh HOST_EXE OUTPUT_DIR
set -u
host_exe="$1"
out="$2"
mkdir -p "$out"
rm -f "$out"/editor-win32-*
source "$(dirname "$0")/../../support/wine/wine_display.sh"
wine_display_start "$out/../editor-wineprefix" import compare

wine "$host_exe" "$(winepath -w "$out" 2>/dev/null || echo "$out")" &
host_pid=$!
wine_display_pids=$host_pid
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
import -display "$DISPLAY" -window root -crop "480x400+$x+$y" +repage "$out/editor-win32.png"
touch "$out/editor-win32-done"
wait "$host_pid"
host_status=$?
convert "$out/editor-win32-canvas.bmp" "$out/editor-win32-canvas.png"
differing=$(compare -metric AE "$out/editor-win32.png" "$out/editor-win32-canvas.png" null: 2>&1)
echo "screenshot $out/editor-win32.png: $differing pixels differ from the canvas; host status $host_status"
[[ "$host_status" == 0 && "$differing" == 0 ]]
