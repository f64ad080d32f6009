#!/usr/bin/env bash
# The long case beside its floor: the example PSD and tones at 8192
# samples/sec for 1600 s (200 full segments of 65536 samples, about 1.2 GB
# of text in three files), and dd writing the same number of bytes into
# three files of the same names in the same folder.
#
#   bench/long_run.sh [PLAIN_KESTRUNE [KESTRUNE [ROUNDS]]]
#   PLAIN=... KESTRUNE=... ROUNDS=... DURATION=... bench/long_run.sh
#
# KESTRUNE defaults to build/kestrune of this tree. PLAIN, the build that
# writes its files on its one thread (build/tests/kestrune-plain when it
# exists; "none" leaves it out), runs first and KESTRUNE after it, and the
# two must write the same bytes (the three files and the console). Then
# ROUNDS (default 5) rounds run each command once, in alternating order
# (kestrune then dd, dd then kestrune, ...; with TIME_PLAIN=1 the plain
# build joins the rotation), each command truncating and rewriting the
# files the one before it left, so every run pays the same file costs:
# the truncation of 1.2 GB in the page cache (and ext4's writeback of a
# truncated file at its close), the page-cache copy, the same write size
# (1 MiB). Before each run the three files are synced to the disk (not
# timed), so that each run truncates them in the same state: without it a
# run that follows kestrune's close (its writeback still in flight) paid
# twice what it paid after dd. It prints each run's
# wall and CPU time (user + sys of all threads and children), their
# medians, the ratios of the medians and the median of the rounds' own
# ratios, kestrune's peak memory, and the load before and after.
#
# A PLAIN from before the writer thread (stdio, writes not aligned to
# 1 MiB) leaves its files in small pages in the page cache, and with
# TIME_PLAIN=1 the run after it pays about 1 s more to truncate them: time
# such a build in a run of its own, not in the rotation.
#
# DURATION (seconds, default 1600) shortens the history for quick checks;
# RATE is the sample rate (default 8192). The files go to a fresh folder
# made in ${LONG_RUN_DIR:-/tmp}, removed at the end. GNU time counts CPU in
# steps of 10 ms: below a few hundred seconds of history the CPU ratios are
# coarse. On a shared machine, take it under an exclusive lock
# (flock -x LOCKFILE ...).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
plain=${1:-${PLAIN:-$here/build/tests/kestrune-plain}}
kestrune=${2:-${KESTRUNE:-$here/build/kestrune}}
rounds=${3:-${ROUNDS:-5}}
duration=${DURATION:-1600}
rate=${RATE:-8192}
time_plain=${TIME_PLAIN:-0}
parent=${LONG_RUN_DIR:-/tmp}

kestrune=$(realpath "$kestrune")
if [ "$plain" = none ] || [ ! -x "$plain" ]; then
  [ "$plain" = none ] || echo "no plain build at $plain: the same-bytes check is left out" >&2
  plain=""
  time_plain=0
else
  plain=$(realpath "$plain")
fi
if [ ! -x /usr/bin/time ]; then
  echo "GNU time (/usr/bin/time, Debian package 'time') is needed for the CPU times" >&2
  exit 2
fi

mkdir -p "$parent"
dir=$(mktemp -d "$parent/kestrune-long-run.XXXXXX")
mkdir "$dir/run"
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
printf '%s\n' "$here/examples/psd.txt" "$here/examples/sine.txt" accel.txt vel.txt disp.txt "$duration" "$rate" > "$dir/answers"

# A ratio with a zero denominator (a CPU time under GNU time's 10 ms step)
# prints as "nan" rather than ending awk.
calc() { awk "BEGIN { printf \"%.6f\", $1 }" 2>/dev/null || echo nan; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

# Runs a kestrune build in the folder: leaves "wall cpu peak_kib" in
# $dir/result; a failed run ends the script with its console's last lines.
run_kestrune() {
  if ! (cd "$dir/run" && /usr/bin/time -f '%e %U %S %M' -o "$dir/time" "$1" < "$dir/answers" > "$dir/console.txt"); then
    echo "$1 failed; the end of its console:" >&2
    tail -c 400 "$dir/console.txt" >&2
    exit 1
  fi
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$dir/time" > "$dir/result"
}

# dd of the byte counts of the three files, into the same names: leaves
# "wall cpu 0" in $dir/result. /usr/bin/time counts the shell and the
# three dd processes.
run_dd() {
  if ! (cd "$dir/run" && /usr/bin/time -f '%e %U %S' -o "$dir/time" bash -c '
    for f in accel.txt vel.txt disp.txt; do
      dd if=/dev/zero of="$f" bs=1M count="$(cat "$1/bytes.$f")" iflag=count_bytes status=none
    done' dd "$dir"); then
    echo "dd failed" >&2
    exit 1
  fi
  awk '{ printf "%s %.2f 0\n", $1, $2 + $3 }' "$dir/time" > "$dir/result"
}

# Before every timed run: the three files that the run truncates and
# rewrites written out to the disk, so that each run meets them in the same
# state (clean in the page cache, nothing under writeback), whichever
# command wrote them and however recently.
settle() { (cd "$dir/run" && sync accel.txt vel.txt disp.txt); }

sums() { (cd "$dir/run" && sha256sum accel.txt vel.txt disp.txt && sha256sum < "$dir/console.txt"); }

echo "load before: $(uptime)"
echo "history: $duration s at $rate samples/sec; folder $dir"

# The same-bytes check, and the byte counts dd writes.
same=unchecked
if [ -n "$plain" ]; then
  run_kestrune "$plain"
  sums > "$dir/sums.plain"
fi
run_kestrune "$kestrune"
sums > "$dir/sums.kestrune"
if [ -n "$plain" ]; then
  if cmp -s "$dir/sums.plain" "$dir/sums.kestrune"; then same=identical; else same=DIFFERENT; fi
fi
total=0
for f in accel.txt vel.txt disp.txt; do
  stat -c %s "$dir/run/$f" > "$dir/bytes.$f"
  total=$((total + $(cat "$dir/bytes.$f")))
done
echo "bytes per run: $total in three files; plain build and kestrune: $same"
[ "$same" = DIFFERENT ] && diff "$dir/sums.plain" "$dir/sums.kestrune" >&2

commands=(kestrune dd)
[ "$time_plain" = 1 ] && commands+=(plain)
n=${#commands[@]}
for c in "${commands[@]}"; do : > "$dir/wall.$c"; : > "$dir/cpu.$c"; done
: > "$dir/ratio.wall"; : > "$dir/ratio.cpu"; : > "$dir/mem"

printf '%-6s' round
for c in "${commands[@]}"; do printf ' %12s %12s' "$c wall" "$c cpu"; done
printf ' %10s %10s\n' "wall/dd" "cpu/dd"
for ((r = 0; r < rounds; ++r)); do
  declare -A wall=() cpu=()
  for ((k = 0; k < n; ++k)); do
    # Round r starts with command r mod n and goes round.
    c=${commands[$(((r + k) % n))]}
    settle
    case $c in
      kestrune) run_kestrune "$kestrune" ;;
      plain) run_kestrune "$plain" ;;
      dd) run_dd ;;
    esac
    read -r w u m < "$dir/result"
    [ "$c" = kestrune ] && echo "$m" >> "$dir/mem"
    wall[$c]=$w
    cpu[$c]=$u
    echo "$w" >> "$dir/wall.$c"
    echo "$u" >> "$dir/cpu.$c"
  done
  calc "${wall[kestrune]} / ${wall[dd]}" >> "$dir/ratio.wall"; echo >> "$dir/ratio.wall"
  calc "${cpu[kestrune]} / ${cpu[dd]}" >> "$dir/ratio.cpu"; echo >> "$dir/ratio.cpu"
  printf '%-6s' "$((r + 1))"
  for c in "${commands[@]}"; do printf ' %12.2f %12.2f' "${wall[$c]}" "${cpu[$c]}"; done
  printf ' %10.2f %10.2f\n' "$(tail -1 "$dir/ratio.wall")" "$(tail -1 "$dir/ratio.cpu")"
done

echo
for c in "${commands[@]}"; do
  printf 'median %-9s wall %6.2f s  cpu %6.2f s\n' "$c" "$(median < "$dir/wall.$c")" "$(median < "$dir/cpu.$c")"
done
kw=$(median < "$dir/wall.kestrune"); kc=$(median < "$dir/cpu.kestrune")
dw=$(median < "$dir/wall.dd"); dc=$(median < "$dir/cpu.dd")
printf 'kestrune / dd: wall %.2f, cpu %.2f (ratios of the medians); median of the rounds'"'"' ratios: wall %.2f, cpu %.2f\n' \
  "$(calc "$kw / $dw")" "$(calc "$kc / $dc")" "$(median < "$dir/ratio.wall")" "$(median < "$dir/ratio.cpu")"
if [ "$time_plain" = 1 ]; then
  printf 'plain / kestrune: wall %.2f, cpu %.2f\n' "$(calc "$(median < "$dir/wall.plain") / $kw")" "$(calc "$(median < "$dir/cpu.plain") / $kc")"
fi
printf 'kestrune peak memory: %.1f MiB (largest of the rounds)\n' "$(calc "$(sort -g "$dir/mem" | tail -1) / 1024")"
echo "load after: $(uptime)"
[ "$same" != DIFFERENT ]
