#!/bin/sh
# Whole extraction with the real kobrex, against lz4 -d writing the same
# bytes, against dd bs=1M writing them from memory (the write limit: what
# writing alone costs on this file system), and against its two halves measured apart (decoding the members
# from memory through kobrex's fixed buffers, writing the same files from
# memory: plainly, and each under a temporary name moved over its path as
# kobrex does), and cp -r of the unpacked files. For kobrex and lz4 -d also
# their peak memory and page faults.
#
# Usage: [SETS="..."] bench/extraction.sh [WORK_DIR [MIB [LARGE_MIB]]]   (after cmake
# --build --preset bench; needs hyperfine, lz4, bc and GNU time from Debian).
# BENCH_BUILD names another build folder of the bench preset to measure;
# BEFORE_BUILD one whose kobrex is measured too, on the same archives right
# after this one's (say, of an older version, to compare).
# KOBREX_BENCH_RUN names a command to run every timed program under, e.g.
# "chrt -f 10" (as root) on a machine whose other work would skew the times:
# each program then gets the cores as soon as it wants them. kobrex writes
# small members on a second thread while it decodes the next, so on a busy
# machine without it kobrex loses more than a one-thread program would.
# The member sets:
#   four      four members of MIB/4 MiB (text and binaries in turn)
#   thousand  a thousand members of MIB KiB (64 KiB at the default MIB, 64)
#   usrlib    36 files of this machine's /usr/lib: libLLVM-14 and -15 (about
#             105 and 112 MiB) and the first 34 libraries of 256 KiB to 1 MiB
#             (left out when MIB is below 64, as in CI)
#   large     two members of LARGE_MIB MiB (default 4 x MIB: 256 MiB): this
#             machine's text files, and its binaries, as they lie on disk
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BUILD:-$here/build/bench}
work=${1:-$bin/extraction}
mib=${2:-64}
large_mib=${3:-$((mib * 4))}
run=${KOBREX_BENCH_RUN:-}
rm -rf "$work"
mkdir -p "$work/corpora"
# kobrex moves to its own folder before it opens anything, so every path it
# is given here must be absolute.
work=$(cd "$work" && pwd)
"$bin/bench/kobrex-bench" --size "$mib" --write-corpora "$work/corpora"

# Member sets of coded data: text and binaries in turn.
all_sets="four thousand"
mkdir -p "$work/four" "$work/thousand"
for k in 0 1 2 3; do
  source=$([ $((k % 2)) -eq 0 ] && echo text || echo binaries)
  dd if="$work/corpora/$source" of="$work/four/member$k.bin" bs=1K skip=$((k / 2 * mib * 256)) \
    count=$((mib * 256)) status=none
done
k=0
while [ $k -lt 1000 ]; do
  source=$([ $((k % 2)) -eq 0 ] && echo text || echo binaries)
  dd if="$work/corpora/$source" of="$work/thousand/m$(printf %04d $k).bin" bs=1K skip=$((k / 2 * mib)) \
    count="$mib" status=none
  k=$((k + 1))
done
lib=/usr/lib/x86_64-linux-gnu
if [ "$mib" -ge 64 ] && [ -f $lib/libLLVM-14.so.1 ] && [ -f $lib/libLLVM-15.so.1 ]; then
  all_sets="$all_sets usrlib"
  mkdir -p "$work/usrlib"
  # Numbered names: the counted layout holds names of up to 23 bytes.
  { echo $lib/libLLVM-14.so.1; echo $lib/libLLVM-15.so.1
    find $lib -maxdepth 1 -type f -name '*.so*' -size +256k -size -1024k | LC_ALL=C sort | head -n 34
  } | { k=0; while read -r file; do k=$((k + 1)); cp "$file" "$work/usrlib/lib$k.so"; done; }
fi
# The large members: whole files of this machine, text and binaries.
all_sets="$all_sets large"
mkdir -p "$work/large"
{ find /usr/include /usr/share/doc /usr/lib/python3* /usr/share/perl* -type f \
    \( -name '*.h' -o -name '*.py' -o -name '*.pm' -o -name '*.pl' -o -name 'copyright' -o -name '*.txt' \) \
    2>/dev/null | LC_ALL=C sort | xargs cat; } 2>/dev/null | head -c $((large_mib << 20)) > "$work/large/text.bin"
{ find /usr/lib/x86_64-linux-gnu /usr/bin -type f -size +64k 2>/dev/null | LC_ALL=C sort | xargs cat; } \
  2>/dev/null | head -c $((large_mib << 20)) > "$work/large/binaries.bin"

# The best of 10 runs of a command, with --prepare run before each.
min_of_10() {
  hyperfine --style none --warmup 1 --runs 10 --prepare "$1" --export-json "$work/timing.json" "$2" \
    > /dev/null
  sed -n 's/.*"min": *\([0-9.]*\).*/\1/p' "$work/timing.json" | head -n 1
}
# The processor time (user + system, mean of the runs) of the last min_of_10:
# on a machine shared with other work the wall times vary, this less.
cpu_of_last() {
  user=$(sed -n 's/.*"user": *\([0-9.]*\).*/\1/p' "$work/timing.json" | head -n 1)
  system=$(sed -n 's/.*"system": *\([0-9.]*\).*/\1/p' "$work/timing.json" | head -n 1)
  printf "%.4f" "$(echo "$user + $system" | bc -l)"
}
# Peak RSS in KiB and page faults (minor and major) of one run.
memory_of() {
  /usr/bin/time -f '%M %R %F' -o "$work/memory.txt" "$@" > /dev/null
  set -- $(cat "$work/memory.txt")
  echo "$1 $(($2 + $3))"
}
ratio() { printf "%.3f" "$(echo "$1 / ($2)" | bc -l)"; }

row() { printf '%-10s %-8s %-24s %12s\n' "$@"; }
row set layout measure value
# SETS: the sets to measure, of those made (all by default).
for set in ${SETS:-$all_sets}; do
  # The same output bytes by lz4 -d into one file.
  cat "$work/$set"/* > "$work/$set.raw"
  lz4 -q -9 -f "$work/$set.raw" "$work/$set.lz4"
  # The same bytes written by dd from memory: from /dev/shm when it has
  # room, else from the page cache, to the destination's file system.
  raw_kib=$(($(wc -c < "$work/$set.raw") / 1024 + 1))
  raw=$work/$set.raw
  if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((raw_kib * 2)) ]; then
    raw=/dev/shm/kobrex-extraction-$$.raw
    trap 'rm -f "$raw"' EXIT
    mv "$work/$set.raw" "$raw"
  fi
  cat "$raw" > /dev/null
  dd=$(min_of_10 "rm -f $work/undd" "$run dd if=$raw of=$work/undd bs=1M status=none")
  dd_cpu=$(cpu_of_last)
  rm -f "$work/undd" "$raw"
  lz4=$(min_of_10 "rm -f $work/unlz4" "$run lz4 -q -d -f $work/$set.lz4 $work/unlz4")
  rm -f "$work/unlz4"
  set -- $(memory_of lz4 -q -d -f "$work/$set.lz4" "$work/unlz4")
  lz4_rss=$1
  lz4_faults=$2
  rm -f "$work/unlz4"
  for layout in arcv counted; do
    archive=$work/$set.$layout
    "$bin/kobrex-pack" "$layout" "$archive" "$work/$set"
    decode=$("$bin/bench/kobrex-bench" --decode-only "$archive")
    mkdir -p "$work/written"
    write=$("$bin/bench/kobrex-bench" --write-only "$work/$set" "$work/written")
    rm -rf "$work/written"
    mkdir -p "$work/written"
    moved=$("$bin/bench/kobrex-bench" --write-moved "$work/$set" "$work/written")
    rm -rf "$work/written"
    kobrex=$(min_of_10 "rm -rf $work/out" "$run $bin/kobrex $archive $work/out")
    kobrex_cpu=$(cpu_of_last)
    rm -rf "$work/out"
    set -- $(memory_of "$bin/kobrex" "$archive" "$work/out")
    rm -rf "$work/out"
    row "$set" "$layout" decode-only "$decode"
    row "$set" "$layout" write-only "$write"
    row "$set" "$layout" write-and-move "$moved"
    row "$set" "$layout" "kobrex (min of 10)" "$kobrex"
    row "$set" "$layout" "kobrex CPU (user+sys)" "$kobrex_cpu"
    row "$set" "$layout" "kobrex/(decode+write)" "$(ratio "$kobrex" "$decode + $write")"
    row "$set" "$layout" "kobrex/(decode+move)" "$(ratio "$kobrex" "$decode + $moved")"
    row "$set" "$layout" "kobrex/(lz4 -d)" "$(ratio "$kobrex" "$lz4")"
    row "$set" "$layout" "kobrex/(dd write)" "$(ratio "$kobrex" "$dd")"
    row "$set" "$layout" "kobrex peak RSS KiB" "$1"
    row "$set" "$layout" "kobrex page faults" "$2"
    if [ -n "${BEFORE_BUILD:-}" ]; then
      before=$(min_of_10 "rm -rf $work/out" "$run $BEFORE_BUILD/kobrex $archive $work/out")
      before_cpu=$(cpu_of_last)
      rm -rf "$work/out"
      set -- $(memory_of "$BEFORE_BUILD/kobrex" "$archive" "$work/out")
      rm -rf "$work/out"
      row "$set" "$layout" "before: kobrex" "$before"
      row "$set" "$layout" "before: CPU (user+sys)" "$before_cpu"
      row "$set" "$layout" "before: kobrex/(lz4 -d)" "$(ratio "$before" "$lz4")"
      row "$set" "$layout" "before: kobrex/(dd write)" "$(ratio "$before" "$dd")"
      row "$set" "$layout" "before: peak RSS KiB" "$1"
      row "$set" "$layout" "before: page faults" "$2"
    fi
    rm -f "$archive"
  done
  row "$set" - "lz4 -d (min of 10)" "$lz4"
  row "$set" - "dd bs=1M write (min of 10)" "$dd"
  row "$set" - "dd CPU (user+sys)" "$dd_cpu"
  row "$set" - "lz4 -d peak RSS KiB" "$lz4_rss"
  row "$set" - "lz4 -d page faults" "$lz4_faults"
  row "$set" - "cp -r (min of 10)" "$(min_of_10 "rm -rf $work/copy" "$run cp -r $work/$set $work/copy")"
  rm -rf "$work/copy" "$work/$set.lz4"
done
