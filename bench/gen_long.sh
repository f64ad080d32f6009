#!/usr/bin/env bash
# kestrune-gen beside what its outputs cost at the least, in paired runs: the
# shipped example (psd.txt, sine.txt) at 20 kHz, each round running the two
# commands of a case one after the other (kestrune-gen first in odd rounds,
# second in even ones), every output a new file in one folder, flushed to
# the disk (kestrune-gen fsyncs its files; so do the others) and removed
# after its run, the file system synced, so that both commands find the page
# cache and the disk alike.
#
#   npy    DURATION s of acceleration, velocity and displacement to .npy,
#          beside build/bench/gen_floor (bench/gen_floor.cpp: the same frames,
#          draws, three inverse FFTs, window and overlap-add and records on
#          one thread, no tones)
#   text   the acceleration as kestrune's text, beside dd of as many bytes
#   csv    the three quantities as CSV, beside dd of as many bytes
#   numpy  NUMPY_DURATION s to .npy, beside bench/gen_numpy.py (one long
#          inverse FFT with NumPy)
#
# For each command: the median wall time and CPU time (user + system) over
# the rounds, and the ratios kestrune-gen / other of the medians and the
# median of the rounds' own ratios; the load (uptime) before and after.
#
#   bench/gen_long.sh [CASE...]          (default: npy text csv numpy)
#   ROUNDS=5 DURATION=3600 NUMPY_DURATION=600 THREADS= PRIME= GEN=build/kestrune-gen
#   FLOOR=build/bench/gen_floor DIR=/tmp/kestrune-gen-bench bench/gen_long.sh npy
#
# THREADS, when set, is given to kestrune-gen as --threads. Measure on a
# quiet machine (on a shared one: flock -x on a lock the others respect).
# Needs /usr/bin/time (Debian package time); the numpy case needs
# /usr/bin/python3 with NumPy.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
gen=$(realpath "${GEN:-$here/build/kestrune-gen}")
floor=$(realpath "${FLOOR:-$here/build/bench/gen_floor}")
rounds=${ROUNDS:-5}
duration=${DURATION:-3600}
numpy_duration=${NUMPY_DURATION:-600}
dir=${DIR:-/tmp/kestrune-gen-bench}
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(npy text csv numpy)
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian: apt-get install time)" >&2; exit 2; }
[ -x "$gen" ] || { echo "no kestrune-gen at $gen (GEN=...)" >&2; exit 2; }
threads=()
[ -z "${THREADS:-}" ] || threads=(--threads "$THREADS")

mkdir -p "$dir"
work=$(mktemp -d "$dir/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here/examples/psd.txt" "$here/examples/sine.txt" "$work/"
rate=20000

calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a command in the work folder; appends "wall cpu peak_kib" to the file
# $1. The command's outputs are removed by the caller.
measure() {
  local into=$1
  shift
  (cd "$work" && /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null)
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time" >>"$into"
}

# Removes an output and lets the file system finish with it (the journal's
# commit, the discard of its blocks on a file system mounted with discard)
# before the next command is timed: otherwise that work falls on whichever
# command runs next.
settle() {
  rm -f "$work/$1"
  sync -f "$work"
}

# With PRIME=1 (the default for text and csv), every timed command follows
# the same untimed one, dd of as many bytes written, removed and synced:
# measured on the 2-core development machine, dd of 2.5 GB took 1.2 s
# after a dd and 5.6 s after kestrune-gen (the copy into the page cache at a
# fifth of its speed), while kestrune-gen took the same time after either.
prime() {
  [ "${prime_on:-0}" = 1 ] && [ -n "${bytes:-}" ] || return 0
  (cd "$work" && dd if=/dev/zero of=prime.out bs=1M count="$bytes" iflag=count_bytes conv=fsync status=none)
  settle prime.out
}

# The two commands of a case as shell functions gen_cmd and other_cmd, each
# writing one file in the work folder; other_cmd may use $bytes, the size
# of kestrune-gen's output (its first run is always the first command).
run_case() {
  local name=$1 other_name=$2
  : >"$work/b"
  echo "== $name: kestrune-gen ${threads[*]} beside $other_name, $rounds rounds; load before: $(uptime | sed 's/.*load/load/')"
  bytes=
  if [ "${prime_on:-0}" = 1 ]; then  # the size of the prime: an untimed run
    gen_cmd 0 && bytes=$(stat -c %s "$work/$out") && settle "$out"
  fi
  : >"$work/a"
  for ((r = 1; r <= rounds; r++)); do
    if ((r % 2 == 1)); then
      prime; gen_cmd "$r"; bytes=$(stat -c %s "$work/$out"); settle "$out"
      prime; other_cmd "$r"; settle "$other_out"
    else
      prime; other_cmd "$r"; settle "$other_out"
      prime; gen_cmd "$r"; settle "$out"
    fi
    printf '  round %d: kestrune-gen %s s wall %s s CPU; %s %s s wall %s s CPU\n' "$r" \
      "$(tail -1 "$work/a" | cut -d' ' -f1)" "$(tail -1 "$work/a" | cut -d' ' -f2)" "$other_name" \
      "$(tail -1 "$work/b" | cut -d' ' -f1)" "$(tail -1 "$work/b" | cut -d' ' -f2)"
  done
  paste -d' ' "$work/a" "$work/b" | awk '{ print ($4 > 0 ? $1 / $4 : 0), ($5 > 0 ? $2 / $5 : 0) }' >"$work/ratios"
  local aw ac am bw bc bm
  aw=$(cut -d' ' -f1 "$work/a" | median) ac=$(cut -d' ' -f2 "$work/a" | median) am=$(cut -d' ' -f3 "$work/a" | median)
  bw=$(cut -d' ' -f1 "$work/b" | median) bc=$(cut -d' ' -f2 "$work/b" | median) bm=$(cut -d' ' -f3 "$work/b" | median)
  printf '  %-14s %9s %9s %11s\n' "median of $rounds" "wall s" "CPU s" "peak MiB"
  printf '  %-14s %9.2f %9.2f %11.1f\n' kestrune-gen "$aw" "$ac" "$(calc "$am / 1024")"
  printf '  %-14s %9.2f %9.2f %11.1f\n' "$other_name" "$bw" "$bc" "$(calc "$bm / 1024")"
  printf '  kestrune-gen / %s: wall %s, CPU %s (ratio of the medians); wall %s, CPU %s (median of the pairs'"'"' ratios)\n' \
    "$other_name" "$(calc "$aw / $bw")" "$(calc "$ac / $bc")" "$(cut -d' ' -f1 "$work/ratios" | median)" \
    "$(cut -d' ' -f2 "$work/ratios" | median)"
  [ -z "${bytes:-}" ] || echo "  bytes written by each: $bytes"
  [ "${prime_on:-0}" != 1 ] || echo "  each timed command after an untimed dd of as many bytes (PRIME=1)"
  echo "  load after: $(uptime | sed 's/.*load/load/')"
}

# The frame kestrune-gen chooses for the example at 20 kHz (its summary).
frame=$(cd "$work" && "$gen" psd.txt sine.txt --duration 1 --rate $rate -o probe.npy --force | sed -n 's/.*frame: \([0-9]*\) samples.*/\1/p')
rm -f "$work/probe.npy"

for c in "${cases[@]}"; do
  case $c in
    npy)
      prime_on=${PRIME:-0}
      [ -x "$floor" ] || { echo "no floor program at $floor (FLOOR=...; built as bench/gen_floor)" >&2; exit 2; }
      out=g.npy other_out=f.npy
      gen_cmd() { measure "$work/a" "$gen" psd.txt sine.txt --duration "$duration" --rate $rate --seed "$1" --quiet \
                    "${threads[@]}" -o $out --quantities accel,vel,disp; }
      other_cmd() { measure "$work/b" "$floor" $other_out "$duration" $rate "$frame" 20 2000; }
      run_case "npy, $duration s, 3 quantities (frame $frame)" floor ;;
    text)
      out=g.txt other_out=dd.out prime_on=${PRIME:-1}
      gen_cmd() { measure "$work/a" "$gen" psd.txt sine.txt --duration "$duration" --rate $rate --seed "$1" --quiet \
                    "${threads[@]}" -o $out; }
      other_cmd() { measure "$work/b" dd if=/dev/zero of=$other_out bs=1M count="$bytes" iflag=count_bytes conv=fsync status=none; }
      run_case "text, $duration s, acceleration" dd ;;
    csv)
      out=g.csv other_out=dd.out prime_on=${PRIME:-1}
      gen_cmd() { measure "$work/a" "$gen" psd.txt sine.txt --duration "$duration" --rate $rate --seed "$1" --quiet \
                    "${threads[@]}" -o $out --quantities accel,vel,disp; }
      other_cmd() { measure "$work/b" dd if=/dev/zero of=$other_out bs=1M count="$bytes" iflag=count_bytes conv=fsync status=none; }
      run_case "CSV, $duration s, 3 quantities" dd ;;
    numpy)
      out=g.npy other_out=n.npy prime_on=${PRIME:-0}
      gen_cmd() { measure "$work/a" "$gen" psd.txt sine.txt --duration "$numpy_duration" --rate $rate --seed "$1" --quiet \
                    "${threads[@]}" -o $out --quantities accel,vel,disp; }
      other_cmd() { measure "$work/b" /usr/bin/python3 "$here/bench/gen_numpy.py" psd.txt sine.txt "$numpy_duration" $rate "$1" $other_out; }
      run_case "npy, $numpy_duration s, 3 quantities" NumPy ;;
    *) echo "unknown case $c (npy, text, csv, numpy)" >&2; exit 2 ;;
  esac
done
