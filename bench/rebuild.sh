#!/bin/sh
# kobrex-pack --from on real files of this machine: a copy of /usr/share/doc
# packed as ARCV, and 150 libraries of /usr/lib packed as counted, each
# unpacked by kobrex and then rebuilt from the folder
#   - unchanged: the rebuilt archive is compared with the original (cmp);
#   - with one file changed, and with many changed (every file named
#     copyright; every third library): the rebuilt archive is unpacked again
#     and the folder compared with diff -r.
# Seconds and peak memory (RSS) of each rebuild come from GNU time.
# Usage: bench/rebuild.sh BUILD_DIR   (needs GNU time: Debian's time)
set -eu
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "programs: $bin"

# The files: short ASCII paths, so that the layouts' name fields hold them;
# the few that no ARCV name gives back are left out.
mkdir "$work/doc" "$work/lib"
(cd /usr/share/doc && find . -type f -printf '%P\n' | awk 'length($0) <= 50' |
  LC_ALL=C grep -v '[^ -~]' | tar cf - -T -) | (cd "$work/doc" && tar xf -)
"$bin/kobrex-pack" --list --allow-any-name arcv "$work/x" "$work/doc" 2>&1 > /dev/null |
  sed -n 's|^kobrex-pack: \(.*\): no arcv member name unpacks as .*|\1|p' | while read -r f; do
  rm -f "$f"
done
(cd /usr/lib/x86_64-linux-gnu && find . -maxdepth 1 -type f -size +100k -printf '%P\n' |
  awk 'length($0) <= 23' | LC_ALL=C sort | head -150 | while read -r f; do
    cp "$f" "$work/lib/"
  done)
"$bin/kobrex-pack" --allow-any-name arcv "$work/doc.arcv" "$work/doc"
"$bin/kobrex-pack" --allow-any-name counted "$work/lib.counted" "$work/lib"

# Rebuilds $1 from $2 into $3: "seconds peak-KiB replaced-members".
rebuild() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$bin/kobrex-pack" --from "$1" -f "$3" "$2" \
    2> "$work/lines"
  printf '%s %s\n' "$(cat "$work/time")" "$(grep -c '^replaced' "$work/lines" || true)"
}

# Unpacks $1 into $2 and compares it with the folder $3.
same_files() {
  rm -rf "$2"
  "$bin/kobrex" "$1" "$2" > /dev/null
  if diff -r "$3" "$2" > /dev/null; then echo "same files"; else echo "FILES DIFFER"; fi
}

printf '\n%-8s %7s %11s  %-20s %7s %9s %9s  %s\n' set members bytes rebuild seconds 'peak KiB' replaced result
for set in doc lib; do
  archive=$work/$set.$([ $set = doc ] && echo arcv || echo counted)
  members=$(find "$work/$set" -type f | wc -l)
  bytes=$(stat -c %s "$archive")
  "$bin/kobrex" "$archive" "$work/$set-out" > /dev/null

  set -- $(rebuild "$archive" "$work/$set-out" "$work/$set.same")
  result=$(cmp -s "$archive" "$work/$set.same" && echo "byte for byte" || echo "BYTES DIFFER")
  printf '%-8s %7s %11s  %-20s %7s %9s %9s  %s\n' $set "$members" "$bytes" unchanged "$1" "$2" "$3" "$result"

  one=$(cd "$work/$set-out" && find . -type f | LC_ALL=C sort | sed -n 100p)
  head -c 50000 /usr/bin/bash >> "$work/$set-out/$one"
  set -- $(rebuild "$archive" "$work/$set-out" "$work/$set.one")
  result=$(same_files "$work/$set.one" "$work/$set-check" "$work/$set-out")
  printf '%-8s %7s %11s  %-20s %7s %9s %9s  %s\n' $set "$members" "$bytes" "one file changed" "$1" "$2" "$3" "$result"

  if [ $set = doc ]; then
    find "$work/$set-out" -type f -name copyright | while read -r f; do echo "translated" >> "$f"; done
  else
    find "$work/$set-out" -type f | LC_ALL=C sort | awk 'NR % 3 == 0' | while read -r f; do
      printf 'patched' | dd of="$f" bs=1 seek=4096 conv=notrunc 2> /dev/null
    done
  fi
  set -- $(rebuild "$archive" "$work/$set-out" "$work/$set.many")
  result=$(same_files "$work/$set.many" "$work/$set-check" "$work/$set-out")
  printf '%-8s %7s %11s  %-20s %7s %9s %9s  %s\n' $set "$members" "$bytes" "many files changed" "$1" "$2" "$3" "$result"
done
