#!/usr/bin/env bash
# kestrune-gen against a NumPy script doing the same job with one long
# inverse FFT (bench/gen_numpy.py): 10 minutes at 20 kHz of the shipped
# example, acceleration, velocity and displacement with time into one .npy.
# The two commands alternate for ROUNDS rounds; the medians of wall time, CPU
# time (user + system) and peak resident memory are printed with their
# ratios. Then one hour at 20 kHz with kestrune-gen alone, for its peak memory.
#
# usage: bench/gen_vs_numpy.sh [KESTRUNE_GEN] [ROUNDS]    (needs /usr/bin/time: Debian package time)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gen=$(realpath "${1:-$here/../build/kestrune-gen}")
rounds=${2:-5}
psd=$here/../examples/psd.txt sine=$here/../examples/sine.txt
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian: apt-get install time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run: prints "wall cpu peak_kib".
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/gen" && : >"$work/numpy"
for ((r = 1; r <= rounds; r++)); do
  measure "$gen" "$psd" "$sine" --duration 600 --rate 20000 --seed "$r" --quiet --force \
    -o "$work/gen.npy" --quantities accel,vel,disp >>"$work/gen"
  measure /usr/bin/python3 "$here/gen_numpy.py" "$psd" "$sine" 600 20000 "$r" "$work/numpy.npy" >>"$work/numpy"
  rm -f "$work/gen.npy" "$work/numpy.npy"
done

printf '%-14s %10s %10s %14s\n' "10 min, 20 kHz" "wall (s)" "CPU (s)" "peak (MiB)"
for who in gen numpy; do
  w=$(cut -d' ' -f1 "$work/$who" | median) c=$(cut -d' ' -f2 "$work/$who" | median) m=$(cut -d' ' -f3 "$work/$who" | median)
  printf '%-14s %10.2f %10.2f %14.1f\n' "$who" "$w" "$c" "$(calc "$m / 1024")"
  eval "${who}_w=$w ${who}_c=$c ${who}_m=$m"
done
echo "medians of $rounds rounds, run in alternation"
printf 'kestrune-gen is %.1f x faster (wall), %.1f x less CPU, and needs %.3f of the peak memory of NumPy\n' \
  "$(calc "$numpy_w / $gen_w")" "$(calc "$numpy_c / $gen_c")" "$(calc "$gen_m / $numpy_m")"

read -r w c m < <(measure "$gen" "$psd" "$sine" --duration 3600 --rate 20000 --quiet --force \
  -o "$work/hour.npy" --quantities accel,vel,disp)
printf 'one hour at 20 kHz (1.7 GiB .npy): %.1f s wall, %.1f s CPU, peak %.1f MiB (must stay under 64)\n' \
  "$w" "$c" "$(calc "$m / 1024")"
