#!/bin/sh
# kestrune-verify on kestrune's longest history (200 segments: 13.1 million
# lines, 655 s at 20000 samples/s, 400 MB of text) beside the same analysis
# in NumPy and SciPy (bench/verify_scipy.py), run in alternation; prints the
# median wall and CPU times, their ratio, and the peak memory per sample.
# Usage: bench/verify_long.sh [BUILD_DIR] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
rounds=${2:-5}
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT INT TERM
cd "$work"
printf '%s\n' "$here/examples/psd.txt" "$here/examples/sine.txt" accel.txt vel.txt disp.txt 655 20000 > answers.txt
"$build/kestrune" < answers.txt > kestrune.out 2>&1
rm -f vel.txt disp.txt
lines=$(wc -l < accel.txt)
echo "history: $lines lines, $(wc -c < accel.txt) bytes"

# One run: "wall user+sys maxrss_kb"; its output kept in NAME.out.
measure() {
  out=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o time.txt "$@" > "$out.out" 2>&1 || true
  # (time writes "Command exited with non-zero status" first when it is not 0)
  tail -n 1 time.txt | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
}
: > verify.txt
: > scipy.txt
i=0
while [ "$i" -lt "$rounds" ]; do
  measure verify "$build/kestrune-verify" "$here/examples/psd.txt" "$here/examples/sine.txt" accel.txt >> verify.txt
  measure scipy /usr/bin/python3 "$here/bench/verify_scipy.py" "$here/examples/psd.txt" "$here/examples/sine.txt" accel.txt >> scipy.txt
  i=$((i + 1))
done
echo "kestrune-verify: $(grep -A1 '^History' verify.out | tail -1)"
echo "  tones: $(grep ' Hz  .* G  ' verify.out | awk '{ printf "%s ", $5 }')"
echo "SciPy: $(cat scipy.out)"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for name in verify scipy; do
  wall=$(cut -d' ' -f1 "$name.txt" | median)
  cpu=$(cut -d' ' -f2 "$name.txt" | median)
  rss=$(cut -d' ' -f3 "$name.txt" | median)
  echo "$name: median wall $wall s, CPU $cpu s, peak memory $rss KiB ($(awk -v r="$rss" -v n="$lines" 'BEGIN { printf "%.1f", r * 1024 / n }') bytes/sample) over $rounds runs"
  eval "${name}_wall=$wall ${name}_cpu=$cpu"
done
awk -v a="$scipy_wall" -v b="$verify_wall" -v c="$scipy_cpu" -v d="$verify_cpu" \
  'BEGIN { printf "SciPy / kestrune-verify: %.1f x wall, %.1f x CPU\n", a / b, c / d }'
