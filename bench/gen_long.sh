#!/usr/bin/env bash
# kestrune-gen beside what its outputs cost at the least, in paired runs: the
# shipped example (psd.txt, sine.txt) at 20 kHz, each round running the two
# commands of a case one after the other (kestrune-gen first in odd rounds,
# second in even ones), every output a new file in one folder and removed
# after its run, the file system synced, so that both commands find the page
# cache and the disk alike.
#
# File costs: kestrune-gen writes a new file beside its output, starts its
# writeback every 32 MiB (sync_file_range), fsyncs it and renames it into
# place. The floor program and the writer beside the text and CSV files
# (build/bench/gen_floor --write: dd of as many zero bytes) do the same, so
# all pay the same file costs. The NumPy script writes its record whole with
# np.save and fsyncs it (no early writeback: it holds the whole record
# before writing anything, as such scripts do).
#
#   npy    DURATION s of acceleration, velocity and displacement to .npy,
#          beside build/bench/gen_floor (bench/gen_floor.cpp: the same frames,
#          draws, three inverse FFTs, window and overlap-add and records on
#          one thread, no tones)
#   text   the acceleration as kestrune's text, beside the writer of as many
#          bytes
#   csv    the three quantities as CSV, beside the writer of as many bytes
#   numpy  NUMPY_DURATION s to .npy, beside bench/gen_numpy.py (one long
#          inverse FFT with NumPy)
#
# The two rounds of a pair (1 and 2, 3 and 4, ...) use one seed, so the
# writer always writes the byte count of the kestrune-gen output it is
# paired with (text sizes vary by seed), whichever runs first.
#
# For each command: the median wall time (a monotonic clock) and CPU time
# (user + system, from the child's rusage, in microseconds) over the rounds,
# and the ratios kestrune-gen / other of the medians and the median of the
# rounds' own ratios; the load (uptime) before and after.
#
#   bench/gen_long.sh [CASE...]          (default: npy text csv numpy)
#   ROUNDS=5 DURATION=3600 NUMPY_DURATION=600 THREADS= PRIME= GEN=build/kestrune-gen
#   FLOOR=build/bench/gen_floor DIR=/tmp/kestrune-gen-bench bench/gen_long.sh npy
#
# THREADS, when set, is given to kestrune-gen as --threads. Measure on a
# quiet machine (on a shared one: flock -x on a lock the others respect).
# Needs /usr/bin/python3 (the timer); the numpy case NumPy too.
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
[ -x /usr/bin/python3 ] || { echo "needs /usr/bin/python3 (the timer)" >&2; exit 2; }
[ -x "$gen" ] || { echo "no kestrune-gen at $gen (GEN=...)" >&2; exit 2; }
for c in "${cases[@]}"; do  # every case but numpy runs the floor program
  [ "$c" = numpy ] || [ -x "$floor" ] || { echo "no floor program at $floor (FLOOR=...; built as bench/gen_floor)" >&2; exit 2; }
done
threads=()
gen_name=kestrune-gen
[ -z "${THREADS:-}" ] || { threads=(--threads "$THREADS"); gen_name="kestrune-gen --threads $THREADS"; }

made_dir=
[ -d "$dir" ] || { mkdir -p "$dir"; made_dir=1; }
work=$(mktemp -d "$dir/run.XXXXXX")
# The work folder goes, and DIR too when this run made it (and it is empty).
trap 'rm -rf "$work"; [ -z "$made_dir" ] || rmdir "$dir" 2>/dev/null || true' EXIT
cp "$here/examples/psd.txt" "$here/examples/sine.txt" "$work/"
rate=20000

calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a command in the work folder, its standard output to /dev/null;
# appends "wall cpu peak_kib" to the file $1 (wall: a monotonic clock around
# fork and wait; CPU: the child's user + system time from wait4). The
# command's outputs are removed by the caller.
timer='
import os, sys, time
into, cmd = sys.argv[1], sys.argv[2:]
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    try:
        os.execvp(cmd[0], cmd)
    finally:
        os._exit(127)
_, status, use = os.wait4(pid, 0)
wall = time.perf_counter() - start
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit(cmd[0] + " failed")
with open(into, "a") as f:
    f.write("%.4f %.4f %d\n" % (wall, use.ru_utime + use.ru_stime, use.ru_maxrss))
'
measure() {
  local into=$1
  shift
  (cd "$work" && /usr/bin/python3 -c "$timer" "$into" "$@")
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
# the same untimed one, the writer of as many bytes, removed and synced:
# measured on the 2-core development machine, dd of 2.5 GB took 1.2 s
# after a dd and 5.6 s after kestrune-gen (the copy into the page cache at a
# fifth of its speed), while kestrune-gen took the same time after either.
prime() {
  [ "${prime_on:-0}" = 1 ] && [ -n "${bytes:-}" ] || return 0
  (cd "$work" && "$floor" --write prime.out "$bytes")
  settle prime.out
}

# The two commands of a case as shell functions gen_cmd SEED and other_cmd
# SEED, each writing one file in the work folder; other_cmd may use $bytes,
# the size of kestrune-gen's output for that seed (a pair's odd round runs
# kestrune-gen first and measures it; its even round reuses the seed).
run_case() {
  local name=$1 other_name=$2 seed got
  : >"$work/b"
  echo "== $name: $gen_name beside $other_name, $rounds rounds; load before: $(uptime | sed 's/.*load/load/')"
  bytes=
  if [ "${prime_on:-0}" = 1 ]; then  # the size of the first prime: an untimed run
    gen_cmd 1 && bytes=$(stat -c %s "$work/$out") && settle "$out"
  fi
  : >"$work/a"
  for ((r = 1; r <= rounds; r++)); do
    seed=$(((r + 1) / 2))
    if ((r % 2 == 1)); then
      prime; gen_cmd "$seed"; bytes=$(stat -c %s "$work/$out"); settle "$out"
      prime; other_cmd "$seed"; settle "$other_out"
    else
      prime; other_cmd "$seed"; settle "$other_out"
      prime; gen_cmd "$seed"; got=$(stat -c %s "$work/$out"); settle "$out"
      [ "$got" = "$bytes" ] || { echo "seed $seed wrote $got bytes, then $bytes" >&2; exit 1; }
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
  printf '  %-14s %9.3f %9.3f %11.1f\n' kestrune-gen "$aw" "$ac" "$(calc "$am / 1024")"
  printf '  %-14s %9.3f %9.3f %11.1f\n' "$other_name" "$bw" "$bc" "$(calc "$bm / 1024")"
  printf '  kestrune-gen / %s: wall %s, CPU %s (ratio of the medians); wall %s, CPU %s (median of the pairs'"'"' ratios)\n' \
    "$other_name" "$(calc "$aw / $bw")" "$(calc "$ac / $bc")" "$(calc "$(cut -d' ' -f1 "$work/ratios" | median)")" \
    "$(calc "$(cut -d' ' -f2 "$work/ratios" | median)")"
  [ -z "${bytes:-}" ] || echo "  bytes written by each in the last pair: $bytes"
  [ "${prime_on:-0}" != 1 ] || echo "  each timed command after an untimed write of as many bytes (PRIME=1)"
  echo "  load after: $(uptime | sed 's/.*load/load/')"
}

# The frame kestrune-gen chooses for the example at 20 kHz (its summary).
frame=$(cd "$work" && "$gen" psd.txt sine.txt --duration 1 --rate $rate -o probe.npy --force | sed -n 's/.*frame: \([0-9]*\) samples.*/\1/p')
rm -f "$work/probe.npy"

for c in "${cases[@]}"; do
  case $c in
    npy)
      prime_on=${PRIME:-0}
      out=g.npy other_out=f.npy
      gen_cmd() { measure "$work/a" "$gen" psd.txt sine.txt --duration "$duration" --rate $rate --seed "$1" --quiet \
                    "${threads[@]}" -o $out --quantities accel,vel,disp; }
      other_cmd() { measure "$work/b" "$floor" $other_out "$duration" $rate "$frame" 20 2000; }
      run_case "npy, $duration s, 3 quantities (frame $frame)" floor ;;
    text)
      out=g.txt other_out=w.out prime_on=${PRIME:-1}
      gen_cmd() { measure "$work/a" "$gen" psd.txt sine.txt --duration "$duration" --rate $rate --seed "$1" --quiet \
                    "${threads[@]}" -o $out; }
      other_cmd() { measure "$work/b" "$floor" --write $other_out "$bytes"; }
      run_case "text, $duration s, acceleration" writer ;;
    csv)
      out=g.csv other_out=w.out prime_on=${PRIME:-1}
      gen_cmd() { measure "$work/a" "$gen" psd.txt sine.txt --duration "$duration" --rate $rate --seed "$1" --quiet \
                    "${threads[@]}" -o $out --quantities accel,vel,disp; }
      other_cmd() { measure "$work/b" "$floor" --write $other_out "$bytes"; }
      run_case "CSV, $duration s, 3 quantities" writer ;;
    numpy)
      out=g.npy other_out=n.npy prime_on=${PRIME:-0}
      gen_cmd() { measure "$work/a" "$gen" psd.txt sine.txt --duration "$numpy_duration" --rate $rate --seed "$1" --quiet \
                    "${threads[@]}" -o $out --quantities accel,vel,disp; }
      other_cmd() { measure "$work/b" /usr/bin/python3 "$here/bench/gen_numpy.py" psd.txt sine.txt "$numpy_duration" $rate "$1" $other_out; }
      run_case "npy, $numpy_duration s, 3 quantities" NumPy ;;
    *) echo "unknown case $c (npy, text, csv, numpy)" >&2; exit 2 ;;
  esac
done
