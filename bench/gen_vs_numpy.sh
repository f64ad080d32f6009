#!/usr/bin/env bash
# kestrune-gen against a NumPy script doing the same job with one long
# inverse FFT (bench/gen_numpy.py): 10 minutes at 20 kHz of the shipped
# example, acceleration, velocity and displacement with time into one .npy,
# in paired runs alternating which goes first (bench/gen_long.sh numpy:
# medians of wall time, CPU time and peak memory and their ratios). Then one
# hour at 20 kHz with kestrune-gen alone, for its peak memory.
#
# usage: bench/gen_vs_numpy.sh [KESTRUNE_GEN] [ROUNDS]    (needs /usr/bin/time: Debian package time)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gen=$(realpath "${1:-$here/../build/kestrune-gen}")
rounds=${2:-5}
GEN=$gen ROUNDS=$rounds "$here/gen_long.sh" numpy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/time -f '%e %U %S %M' -o "$work/time" "$gen" "$here/../examples/psd.txt" "$here/../examples/sine.txt" \
  --duration 3600 --rate 20000 --quiet --force -o "$work/hour.npy" --quantities accel,vel,disp
read -r w u s m <"$work/time"
awk -v w="$w" -v c="$(awk "BEGIN { print $u + $s }")" -v m="$m" 'BEGIN {
  printf "one hour at 20 kHz (1.7 GiB .npy): %.1f s wall, %.1f s CPU, peak %.1f MiB (must stay under 64)\n", w, c, m / 1024 }'
