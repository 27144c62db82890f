#!/bin/sh
# Unpacks members of several GiB, of both layouts, and checks what comes out: an ARCV member whose
# SSZL stream of 9 coded bytes declares MIB MiB (the rest is the zeros the
# coded data never produced), a counted member stored as MIB MiB (a sparse
# archive, so that it costs no disk until unpacked), and, below 2 GiB, a
# counted Wp16 member of MIB MiB. On Linux kobrex's address space is capped
# at 64 MiB; prints the time and, on Linux, the peak memory of each run.
#
# Usage: bench/huge-member.sh PROGRAM [MIB [WORK_DIR]]
#   bench/huge-member.sh build/release/kobrex 3072
#   RUNNER=wine bench/huge-member.sh build/windows/kobrex.exe 1536
# Needs python3; the output needs MIB MiB of free disk at a time.
set -eu
program=$1
mib=${2:-3072}
work=${3:-$(dirname "$program")/huge-member}
runner=${RUNNER:-}
rm -rf "$work"
mkdir -p "$work"
# kobrex resolves relative paths from its own folder: it goes beside them.
cp "$program" "$work/"
exe=$(basename "$program")
cd "$work"
python3 - "$mib" <<'EOF'
import struct, sys
size = int(sys.argv[1]) << 20
def field(name, n):
    return name.encode().ljust(n, b"\0")
# ARCV: the header record, one entry, one SSZL stream.
stream = b"SSZL" + struct.pack("<III", 0, 9, size) + bytes([0xFF]) + b"ABCDEFGH"
header = (b"ARCV" + struct.pack("<II", 1, 128 + len(stream))).ljust(64, b"\0")
with open("huge.arcv", "wb") as f:
    f.write(header + struct.pack("<II", 128, len(stream)) + field("huge_ein", 56) + stream)
# Counted: a stored member of `size` bytes, left as a hole in the file, and
# below 2 GiB a Wp16 stream: one literal unit, then a budget of zeros.
members = [("stored.bin", None)]
if size < 1 << 31:
    members.append(("wp16.bin", b"Wp16" + struct.pack("<II", size, 1) + b"AB"))
directory_end = 16 + 36 * len(members)
total = directory_end + size + sum(len(s) for _, s in members if s)
entries, data, offset = b"", b"", directory_end
for name, stored in members:
    if stored is None:
        entries += field(name, 24) + struct.pack("<III", offset, size, size)
        offset += size
    else:
        entries += field(name, 24) + struct.pack("<III", offset, len(stored), size)
        data += stored
        offset += len(stored)
with open("huge.counted", "wb") as f:
    f.write(struct.pack("<IIII", len(members), total, 0, 0) + entries)
    f.truncate(directory_end + size)
    f.seek(directory_end + size)
    f.write(data)
EOF

check() {  # FILE FIRST_BYTES_HEX
  actual=$(stat -c %s "$1")
  first=$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')
  if [ "$actual" -ne $((mib << 20)) ] || [ "$first" != "$2" ]; then
    echo "FAILED: $1 has $actual bytes beginning $first" >&2
    exit 1
  fi
  echo "$1: $actual bytes, as declared"
  rm -f "$1"
}
run() {  # ARCHIVE
  status=0
  if [ -z "$runner" ] && [ -x /usr/bin/time ]; then
    (ulimit -v 65536 && /usr/bin/time -f "  %e s, peak RSS %M KiB" ./"$exe" "$1" out > "$1.log") ||
      status=$?
  else
    start=$(date +%s)
    $runner ./"$exe" "$1" out > "$1.log" || status=$?
    echo "  $(($(date +%s) - start)) s"
  fi
  cat "$1.log"
  if [ "$status" -ne 0 ]; then
    echo "FAILED: kobrex exited with $status" >&2
    exit 1
  fi
}
run huge.arcv
check out/huge.bin 4142434445464748
run huge.counted
check out/stored.bin 0000000000000000
if [ -f out/wp16.bin ]; then check out/wp16.bin 4142000000000000; fi
cd / && rm -rf "$work"
