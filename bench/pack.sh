#!/bin/sh
# kobrex-pack's benchmark, in one run:
#   - many empty files (10,000 to 100,000): the time grows as n log n;
#   - a copy of /usr/share/doc (links, empty folders and the files the ARCV
#     layout refuses left out), packed at levels 1 and 9, with one thread and
#     with one per processor, against `tar | lz4 -9` and mscompress on the
#     same files: seconds and output bytes.
# Peak memory (RSS) of each kobrex-pack run comes from GNU time.
# Usage: bench/pack.sh BUILD_DIR [BASELINE_KOBREX_PACK]
#   BASELINE_KOBREX_PACK: an older kobrex-pack to compare with (optional).
#   KOBREX_BENCH_RUN: a command to run every timed program under, e.g.
#   "chrt -f 10" (as root) on a machine whose other work would skew the
#   times: each program then gets its cores as soon as it wants them.
# Needs lz4, mscompress and GNU time (Debian: lz4 mscompress time).
set -eu
pack=$(cd "$1" && pwd)/kobrex-pack
baseline=${2:-}
run=${KOBREX_BENCH_RUN:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
size() { stat -c %s "$1"; }
# Runs a kobrex-pack and prints "seconds peak-KiB cpu-seconds".
timed() {
  $run /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" > /dev/null
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "machine: $(nproc) cores, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1)," \
  "$(free -g | awk '/^Mem/ { print $2 }') GiB, $(uname -sr)"
echo "kobrex-pack: $pack${baseline:+; baseline: $baseline}${run:+; run under: $run}"
echo

only=${KOBREX_BENCH_ONLY:-}
repeat=${KOBREX_BENCH_REPEAT:-3}
text_mib=${KOBREX_BENCH_TEXT_MIB:-128}

if [ "$only" != text ]; then
echo "empty files       kobrex-pack counted (s, peak KiB, CPU s)${baseline:+   baseline (s)}"
for n in 10000 20000 40000 80000 100000; do
  mkdir "$work/empty"
  (cd "$work/empty" && seq -f 'f%06.0f' 1 "$n" | xargs touch)
  line=$(timed "$pack" counted "$work/empty.bin" "$work/empty")
  if [ -n "$baseline" ] && [ "$n" -le 40000 ]; then
    old=$(timed "$baseline" counted "$work/old.bin" "$work/empty" | cut -d' ' -f1)
  else
    old="-"
  fi
  printf '%-17s %-36s %s\n' "$n" "$line" "${baseline:+$old}"
  rm -rf "$work/empty" "$work/empty.bin" "$work/old.bin"
done
echo

fi

# The files of /usr/share/doc that an ARCV archive can hold.
cp -r /usr/share/doc "$work/doc"
find "$work/doc" -type l -delete
for pass in 1 2; do
  "$pack" --list arcv "$work/x" "$work/doc" > /dev/null 2> "$work/refused" || true
  sed -n -e 's/^kobrex-pack: \(\/.*\) and \/.* would .*/\1/p' \
    -e 's/^kobrex-pack: \(\/[^:]*\): .*/\1/p' "$work/refused" |
    while IFS= read -r file; do rm -f "$file" 2> /dev/null || true; done
done
find "$work/doc" -type d -empty -delete
files=$(find "$work/doc" -type f | wc -l)
bytes=$(find "$work/doc" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "/usr/share/doc copy: $files files, $bytes bytes"
run_pack() {
  label=$1
  shift
  rm -f "$work/out.arcv"
  set -- $(timed "$@")
  printf '%-34s %8s %12s %10s %8s\n' "$label" "$1" "$(size "$work/out.arcv")" "$2" "$3"
}
if [ "$only" != text ]; then
printf '%-34s %8s %12s %10s %8s\n' "program" "seconds" "bytes" "peak KiB" "CPU s"
run_pack "kobrex-pack --level=1" "$pack" --level=1 arcv "$work/out.arcv" "$work/doc"
run_pack "kobrex-pack (level 9)" "$pack" arcv "$work/out.arcv" "$work/doc"
run_pack "kobrex-pack --threads=1 --level=1" "$pack" --threads=1 --level=1 arcv "$work/out.arcv" "$work/doc"
run_pack "kobrex-pack --threads=1 (level 9)" "$pack" --threads=1 arcv "$work/out.arcv" "$work/doc"
if [ -n "$baseline" ]; then
  run_pack "baseline --level 1" "$baseline" --level 1 arcv "$work/out.arcv" "$work/doc"
  run_pack "baseline (level 9)" "$baseline" arcv "$work/out.arcv" "$work/doc"
fi
start=$(now)
$run sh -c 'tar cf - -C "$1" doc | lz4 -9 -q > "$1/doc.tar.lz4"' sh "$work"
printf '%-34s %8s %12s %10s\n' "tar | lz4 -9" "$(since "$start")" "$(size "$work/doc.tar.lz4")" "-"
cp -r "$work/doc" "$work/ms"
start=$(now)
$run find "$work/ms" -type f -exec mscompress {} + > /dev/null 2>&1
seconds=$(since "$start")
ms_bytes=$(find "$work/ms" -type f -name '*_' -printf '%s\n' | awk '{ s += $1 } END { print s }')
printf '%-34s %8s %12s %10s\n' "mscompress (each file)" "$seconds" "$ms_bytes" "-"
fi

# One large text file: the copy's text files, over again until it is large
# enough.
mkdir "$work/text"
find "$work/doc" -type f \( -name '*.txt' -o -name '*.html' -o -name 'copyright' -o -name 'README*' \
  -o -name 'changelog' -o -name 'NEWS' \) -print0 | sort -z | xargs -0 cat > "$work/corpus"
: > "$work/text/large.txt"
while [ "$(size "$work/text/large.txt")" -lt $((text_mib << 20)) ]; do
  cat "$work/corpus" >> "$work/text/large.txt"
done
truncate -s $((text_mib << 20)) "$work/text/large.txt"
text_bytes=$(size "$work/text/large.txt")
echo
echo "large text file: $text_bytes bytes; best of $repeat runs"
# Best wall and CPU seconds of `repeat` runs: "wall cpu".
best() {
  bw=; bc=
  for _ in $(seq "$repeat"); do
    r=$(timed "$@")
    w=${r%% *} c=${r##* }
    bw=$(awk -v a="${bw:-$w}" -v b="$w" 'BEGIN { print (b < a) ? b : a }')
    bc=$(awk -v a="${bc:-$c}" -v b="$c" 'BEGIN { print (b < a) ? b : a }')
  done
  echo "$bw $bc"
}
mbs() { awk -v s="$1" -v b="$text_bytes" 'BEGIN { printf "%.1f", (s > 0 ? b / s / 1e6 : 0) }'; }
printf '%-12s %-8s %8s %8s %10s %10s %12s %8s\n' "program" "layout" "wall s" "CPU s" "MB/s wall" \
  "MB/s CPU" "bytes" "ratio"
text_row() {
  label=$1 layout=$2
  shift 2
  set -- $(best "$@" "$layout" "$work/text.out" "$work/text")
  out=$(size "$work/text.out")
  printf '%-12s %-8s %8s %8s %10s %10s %12s %8s\n' "$label" "$layout" "$1" "$2" "$(mbs "$1")" \
    "$(mbs "$2")" "$out" "$(awk -v o="$out" -v b="$text_bytes" 'BEGIN { printf "%.4f", o / b }')"
}
for layout in arcv counted; do
  for level in 1 2 3 4 5 6 7 8 9; do
    text_row "level $level" "$layout" "$pack" -f --threads=1 --level=$level
    if [ -n "$baseline" ]; then
      text_row "  baseline" "$layout" "$baseline" -f --threads=1 --level=$level
    fi
  done
done
echo
echo "default level, one member in segments: threads 1 and 2 (wall s, CPU s)"
for layout in arcv counted; do
  one=$(best "$pack" -f --threads=1 "$layout" "$work/text.out" "$work/text")
  two=$(best "$pack" -f --threads=2 "$layout" "$work/text.out" "$work/text")
  echo "$layout: 1 thread $one; 2 threads $two; speed-up" \
    "$(echo "$one $two" | awk '{ printf "%.2f", $1 / $3 }')x"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
