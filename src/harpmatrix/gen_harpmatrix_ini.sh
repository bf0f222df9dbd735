#!/bin/sh
# Writes the built-in harp-matrix text (ostrel.ini beside this script) to standard output.
#
# 49 keys. Contact 0 of a key carries the manual's voices, octaves apart, from the key's own
# oscillator upwards, thinning towards the top where the bank runs out of octaves; keys 0 to 11
# also carry contact 1, the bass oscillator of the same note. Every tapering resistor is
# 100 kilohm. Regenerate with:  sh gen_harpmatrix_ini.sh > ostrel.ini
set -eu

voices() {  # key -> oscillator numbers of contact 0
    k=$1
    if [ "$k" -le 11 ]; then
        echo "$((k + 12)) $((k + 24)) $((k + 36))"
    elif [ "$k" -le 23 ]; then
        echo "$k $((k + 12)) $((k + 24)) $((k + 36))"
    elif [ "$k" -le 35 ]; then
        echo "$k $((k + 12)) $((k + 24))"
    else
        echo "$k $((k + 12))"
    fi
}

contact() {  # number, oscillators...
    j=$1
    shift
    printf '\ncontact=%d\nnb_voices=%d\n' "$j" "$#"
    for osc in "$@"; do
        printf 'oscillator=%d\ntapering_resistor=100000\n' "$osc"
    done
}

printf '[OSTREL_MANUAL]\nnb_keys=49\n'
k=0
while [ "$k" -le 48 ]; do
    printf '##############\nindex=%d\n' "$k"
    if [ "$k" -le 11 ]; then
        printf 'nb_contacts=2\n'
        # shellcheck disable=SC2046
        contact 0 $(voices "$k")
        contact 1 "$k"
    else
        printf 'nb_contacts=1\n'
        # shellcheck disable=SC2046
        contact 0 $(voices "$k")
    fi
    k=$((k + 1))
done
printf '\n'
