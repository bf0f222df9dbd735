#!/bin/sh
# Ardour's own VST 3 scanner indexes the bundle: it loads the module, reads the factory and
# creates the class to count its buses. Its cache entry must name our class as an instrument
# with two outputs and one MIDI input.
#   ardour_scan.sh SCANNER BUNDLE WORKDIR
set -u
scanner="$1" bundle="$2" work="$3"
rm -rf "$work" && mkdir -p "$work"
export HOME="$work"
LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    timeout 120 "$scanner" -f -v "$bundle" >"$work/scan.log" 2>&1
status=$?
cat "$work/scan.log"
if [ "$status" -ne 0 ]; then
    echo "FAIL: the scanner exited with $status"
    exit 1
fi
cache="$(find "$work/.cache" -name '*.v3i' 2>/dev/null | head -1)"
if [ -z "$cache" ]; then
    echo "FAIL: no cache entry written"
    exit 1
fi
for want in 'uid="5435BCE7776B2DA864BE7B044A743FE2"' 'name="Mallowgrove"' \
    'category="Instrument|Synth"' 'n_inputs="0"' 'n_outputs="2"' 'n_midi_inputs="1"'; do
    if ! grep -qF "$want" "$cache"; then
        echo "FAIL: the cache entry lacks $want:"
        cat "$cache"
        exit 1
    fi
done
echo "indexed: $cache"
