#!/usr/bin/env python3
"""The Python module against the program: reading a large coded member with
Member.read() against kobrex unpacking it to a file, and against dd writing
as many bytes (the limit); and walking the metadata of many members.

Usage: bench/library.py [BUILD [WORK [MIB [MEMBERS]]]]
BUILD is a build folder holding kobrex, kobrex-pack and python/kobrex
(default build/bench; the release build does too); WORK a folder for the
archives (default BUILD/library); MIB the large member's size (100); MEMBERS
the number of small members (10000). Prints the minimum and median of each
case over several runs. Each run of kobrex starts a process, which the
figure includes: it is what a script that shells out to kobrex pays.
"""

import os
import shutil
import subprocess
import sys

import bench_common  # beside this script

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build",
                                                                             "bench"))
work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "library"))
mib = int(sys.argv[3]) if len(sys.argv) > 3 else 100
count = int(sys.argv[4]) if len(sys.argv) > 4 else 10000
sys.path.insert(0, os.path.join(build, "python"))
import kobrex  # noqa: E402 - from the build named above

RUNS = 7


def timed(action, runs=RUNS):
    return bench_common.timed(action, runs)


def main():
    os.makedirs(work, exist_ok=True)
    big = os.path.join(work, "big.arcv")
    if not os.path.exists(big):
        files = os.path.join(work, "big")
        os.makedirs(files, exist_ok=True)
        with open(os.path.join(files, "big.txt"), "wb") as f:
            f.write(bench_common.text(mib << 20, 1))
        kobrex.pack(big, [files], layout="arcv", level=1, force=True)
        shutil.rmtree(files)
    many = os.path.join(work, "many.bin")
    if not os.path.exists(many):
        files = os.path.join(work, "many")
        os.makedirs(files, exist_ok=True)
        for k in range(count):
            folder = os.path.join(files, "d%02d" % (k % 50))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "m%05d.txt" % k), "wb") as f:
                f.write(bench_common.text(64, k))
        kobrex.pack(many, [files], layout="counted", force=True)
        shutil.rmtree(files)

    with kobrex.open(big) as archive:
        member = archive.members[0]
        print(f"one member of {member.size / 2**20:.0f} MiB ({member.codec}, "
              f"{member.stored_size / 2**20:.1f} MiB stored); min / median of {RUNS} runs")
        read = timed(lambda: member.read())

    out = os.path.join(work, "out")

    def unpack():
        subprocess.run([os.path.join(build, "kobrex"), big, out], stdout=subprocess.DEVNULL,
                       check=True)

    program = timed(unpack)
    size = member.size

    def write_dd():
        subprocess.run(["dd", "if=/dev/zero", f"of={os.path.join(work, 'dd.out')}", "bs=1M",
                        f"count={size >> 20}", "status=none"], check=True)

    dd = timed(write_dd)
    print(f"  Member.read()              {read[0] * 1000:8.1f} / {read[1] * 1000:8.1f} ms")
    print(f"  kobrex big.arcv out        {program[0] * 1000:8.1f} / {program[1] * 1000:8.1f} ms")
    print(f"  dd writing as many bytes   {dd[0] * 1000:8.1f} / {dd[1] * 1000:8.1f} ms")
    print(f"  read() / kobrex            {read[0] / program[0]:8.2f} (min)  "
          f"{read[1] / program[1]:.2f} (median)")

    def walk():
        with kobrex.open(many) as archive:
            for m in archive:
                m.name, m.size, m.codec, m.ok

    walked = timed(walk)
    print(f"walking {count} members (open, then name, size, codec, ok of each)")
    print(f"  kobrex.open() and the walk {walked[0] * 1000:8.1f} / {walked[1] * 1000:8.1f} ms")
    os.remove(os.path.join(work, "dd.out"))
    shutil.rmtree(out, ignore_errors=True)


main()
