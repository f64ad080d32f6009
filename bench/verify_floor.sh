#!/bin/sh
# kestrune-verify beside its floor program (build/bench/verify_floor: read,
# parse and one Welch estimate per quantity with FFTW, one thread, the frame
# kestrune-verify chose for the record), in paired runs that alternate which
# goes first, both reading the same file in the same folder with the page
# cache warm. Two records:
#   text  kestrune's longest history (200 segments, 655 s at 20000
#         samples/s: 13.1 million lines, 400 MB), the acceleration alone;
#   npy   kestrune-gen's hour at 20000 samples/s with acceleration, velocity
#         and displacement (72 million records, 2.3 GB).
# Prints for each the median wall and CPU (user + system) times, their
# ratios (of the medians, and the median of the pairs' ratios), and the
# peak memory per value kept. Each run is timed by build/bench/run_timed
# (the monotonic clock for wall time, wait4's rusage for CPU time and peak
# memory, both to the microsecond), so that short records time well.
#
# Usage: bench/verify_floor.sh [BUILD_DIR] [ROUNDS] [SHORTEN]
#   ROUNDS   pairs of runs (default 5)
#   SHORTEN  divides both records' durations, for quick checks (default 1)
# Environment: WHICH="text npy" (the records to time), VERIFY_ARGS (more
# options for kestrune-verify, e.g. "--threads 1"), WORK (the folder for the
# records, default a new one under /tmp, removed at the end unless KEEP is
# set), LOCK (a lock file held shared while the records are made and
# exclusive during each pair, so that other work that takes the same lock
# neither runs during a pair nor is timed by one; default
# ${TMPDIR:-/tmp}/kestrune-bench.lock, LOCK=none for none).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
rounds=${2:-5}
shorten=${3:-1}
which=${WHICH:-text npy}
verify_args=${VERIFY_ARGS:-}
case $rounds in ''|*[!0-9]*|0) echo "verify_floor.sh: ROUNDS is a number of pairs, at least 1, not $rounds" >&2; exit 2 ;; esac
case $shorten in ''|*[!0-9]*|0) echo "verify_floor.sh: SHORTEN is a divisor, at least 1, not $shorten" >&2; exit 2 ;; esac
for exe in "$build/kestrune" "$build/kestrune-gen" "$build/kestrune-verify" "$build/bench/verify_floor" "$build/bench/run_timed"; do
  [ -x "$exe" ] || { echo "verify_floor.sh: $exe is missing: build it first (--target kestrune kestrune-gen kestrune-verify verify_floor run_timed)" >&2; exit 2; }
done
# The lock on descriptor 9, its name made absolute before the cd below.
lockfile=${LOCK:-${TMPDIR:-/tmp}/kestrune-bench.lock}
if [ "$lockfile" != none ]; then
  case $lockfile in /*) ;; *) lockfile=$(pwd)/$lockfile ;; esac
  exec 9>>"$lockfile"
fi
lock() { [ "$lockfile" = none ] || flock "$1" 9; }
tmpwork=
if [ -n "${WORK:-}" ]; then
  mkdir -p "$WORK"
  work=$(cd "$WORK" && pwd)
else
  work=$(mktemp -d)
  tmpwork=$work
fi
# A folder of our own removed at the end, and on an interrupt, which then
# ends the script (130 on INT, 143 on TERM).
cleanup() { [ -n "${KEEP:-}" ] || [ -z "$tmpwork" ] || { cd /; rm -rf "$tmpwork"; }; }
trap cleanup EXIT
trap 'cleanup; trap - EXIT; exit 130' INT
trap 'cleanup; trap - EXIT; exit 143' TERM
cd "$work"

# One run: appends "wall cpu maxrss_kb" to NAME.txt; its output in NAME.out.
# kestrune-verify's status 1 (a check failed) is a finished run; 2 is not.
measure() {
  name=$1
  shift
  status=0
  "$build/bench/run_timed" "$name.txt" "$@" > "$name.out" 2>&1 || status=$?
  if [ "$status" -gt 1 ]; then
    echo "verify_floor.sh: $* failed with status $status:" >&2
    tail -n 5 "$name.out" >&2
    exit 2
  fi
}
# ROUNDS pairs of runs of A and B, A first in odd rounds and B first in
# even ones, each pair under the exclusive lock.
pair() {
  a=$1
  b=$2
  : > "$a.txt"
  : > "$b.txt"
  i=0
  while [ "$i" -lt "$rounds" ]; do
    lock -x
    if [ $((i % 2)) = 0 ]; then "run_$a"; "run_$b"; else "run_$b"; "run_$a"; fi
    lock -u
    i=$((i + 1))
  done
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
report() {
  a=$1
  b=$2
  values=$3
  for name in "$a" "$b"; do
    wall=$(cut -d' ' -f1 "$name.txt" | median)
    cpu=$(cut -d' ' -f2 "$name.txt" | median)
    rss=$(cut -d' ' -f3 "$name.txt" | median)
    printf '  %-15s median wall %7.3f s, CPU %7.3f s, peak memory %7.0f MiB (%.2f bytes a value kept)\n' \
      "$name" "$wall" "$cpu" "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')" \
      "$(awk -v r="$rss" -v n="$values" 'BEGIN { print r * 1024 / n }')"
    eval "${name}_wall=$wall ${name}_cpu=$cpu"
  done
  pairs=$(paste -d' ' "$a.txt" "$b.txt" | awk '{ printf "%.4f %.4f\n", $1 / $4, $2 / $5 }')
  wr=$(echo "$pairs" | cut -d' ' -f1 | median)
  cr=$(echo "$pairs" | cut -d' ' -f2 | median)
  eval "awv=\$${a}_wall bwv=\$${b}_wall acv=\$${a}_cpu bcv=\$${b}_cpu"
  awk -v a="$awv" -v b="$bwv" -v c="$acv" -v d="$bcv" -v wr="$wr" -v cr="$cr" -v n="$rounds" -v na="$a" -v nb="$b" \
    'BEGIN { printf "  %s / %s: %.3f x wall, %.3f x CPU (medians); pairs'"'"' median %.3f x wall, %.3f x CPU, over %d pairs\n", na, nb, a / b, c / d, wr, cr, n }'
}

echo "load before: $(uptime)"
for record in $which; do
  case $record in
    text)
      seconds=$((655 / shorten))
      if [ ! -s accel.txt ] || [ "$(cat accel.seconds 2>/dev/null)" != "$seconds" ]; then
        printf '%s\n' "$here/examples/psd.txt" "$here/examples/sine.txt" accel.txt vel.txt disp.txt "$seconds" 20000 > answers.txt
        lock -s
        "$build/kestrune" < answers.txt > kestrune.out 2>&1
        lock -u
        rm -f vel.txt disp.txt
        echo "$seconds" > accel.seconds
      fi
      file=accel.txt
      values=$(wc -l < accel.txt)
      samples=$values
      ;;
    npy)
      seconds=$((3600 / shorten))
      if [ ! -s drive.npy ] || [ "$(cat drive.seconds 2>/dev/null)" != "$seconds" ]; then
        lock -s
        "$build/kestrune-gen" "$here/examples/psd.txt" "$here/examples/sine.txt" --duration "$seconds" \
          --rate 20000 --seed 1 --quantities accel,vel,disp -o drive.npy --force > gen.out 2>&1
        lock -u
        echo "$seconds" > drive.seconds
      fi
      file=drive.npy
      samples=$((seconds * 20000))
      values=$((samples * 3))
      ;;
    *) echo "verify_floor.sh: WHICH names text and npy, not $record" >&2; exit 2 ;;
  esac
  # kestrune-verify's frame for this record, from its report; the page
  # cache warm for both.
  lock -s
  cat "$file" > /dev/null
  status=0
  "$build/kestrune-verify" "$here/examples/psd.txt" "$here/examples/sine.txt" "$file" $verify_args > first.out 2>&1 || status=$?
  lock -u
  [ "$status" -le 1 ] || { echo "verify_floor.sh: kestrune-verify failed on $file:" >&2; tail -n 5 first.out >&2; exit 2; }
  frame=$(sed -n 's/.*frame \([0-9]*\) samples.*/\1/p' first.out | head -n 1)
  [ -n "$frame" ] || { echo "verify_floor.sh: no frame in kestrune-verify's report" >&2; exit 2; }
  run_verify() { measure verify "$build/kestrune-verify" "$here/examples/psd.txt" "$here/examples/sine.txt" "$file" $verify_args; }
  run_floor() { measure floor "$build/bench/verify_floor" "$record" "$file" "$frame"; }
  echo "$record: $file, $(wc -c < "$file") bytes, $samples samples, $values values, frame $frame; $(grep -m1 '^Result' first.out)"
  pair verify floor
  report verify floor "$values"
  echo "  floor: $(cat floor.out)"
done
echo "load after: $(uptime)"
