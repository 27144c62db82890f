#!/usr/bin/env python3
"""kobrex-mount against kobrex: `cat` of a large coded member through the
mount against kobrex unpacking the archive, a 4 KiB read near the member's
end after it was read through once (and from a fresh mount, with no
checkpoint yet), and the mount's peak memory.

Usage: bench/mount.py [BUILD [WORK [MIB]]]   (as root, with /dev/fuse)
BUILD holds kobrex, kobrex-pack and kobrex-mount (default build/bench);
WORK a folder for the archive (default BUILD/mount); MIB the member's size
(200). Prints the minimum and median of several runs.
"""

import atexit
import os
import shutil
import subprocess
import sys
import time

import bench_common  # beside this script

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build",
                                                                             "bench"))
work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "mount"))
mib = int(sys.argv[3]) if len(sys.argv) > 3 else 200
RUNS = 5


def timed(action, runs=RUNS):
    return bench_common.timed(action, runs)


def mounted(point):
    with open("/proc/self/mountinfo") as mounts:
        return any(line.split()[4] == point for line in mounts)


class Mount:
    def __init__(self, archive, point):
        os.makedirs(point, exist_ok=True)
        self.point = point
        self.process = subprocess.Popen([os.path.join(build, "kobrex-mount"), "-f", archive, point])
        live.append(self)
        deadline = time.time() + 30
        while not mounted(point):
            if self.process.poll() is not None or time.time() > deadline:
                raise SystemExit("kobrex-mount did not mount")
            time.sleep(0.005)

    def peak_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        live.remove(self)
        subprocess.run(["fusermount3", "-u", self.point], check=True)
        self.process.wait(timeout=30)


# The mounts still up: a run that fails half-way ends them too, so that no
# mount or kobrex-mount outlives it.
live = []


@atexit.register
def end_mounts():
    for mount in list(live):
        live.remove(mount)
        subprocess.run(["fusermount3", "-u", mount.point], check=False)
        mount.process.terminate()


def main():
    os.makedirs(work, exist_ok=True)
    results = {}
    for layout in ("arcv", "counted"):
        archive = os.path.join(work, f"big.{layout}")
        if not os.path.exists(archive):
            files = os.path.join(work, "big")
            os.makedirs(files, exist_ok=True)
            with open(os.path.join(files, "big.txt"), "wb") as f:
                f.write(bench_common.text(mib << 20, 1))
            subprocess.run([os.path.join(build, "kobrex-pack"), "-f", "--level=1", layout, archive,
                            files], check=True, stdout=subprocess.DEVNULL)
            shutil.rmtree(files)
        out = os.path.join(work, "out")
        point = os.path.join(work, "mnt")

        def unpack():
            subprocess.run([os.path.join(build, "kobrex"), archive, out], check=True,
                           stdout=subprocess.DEVNULL)

        program = timed(unpack)
        shutil.rmtree(out)
        mount = Mount(archive, point)
        member = os.path.join(point, "big.txt")
        size = os.path.getsize(member)

        def cat():
            subprocess.run(["cat", member], check=True, stdout=subprocess.DEVNULL)

        through = timed(cat)

        def tail():
            with open(member, "rb") as f:
                f.seek(size - 10000)
                f.read(4096)

        near_end = timed(tail)

        # Reads the cache has let go since (it keeps the last 64 MiB read):
        # each decodes from the checkpoint before it.
        offsets = iter(range(size // 4, size // 2, min(3 << 20, size // 4 // RUNS)))

        def early():
            with open(member, "rb") as f:
                f.seek(next(offsets))
                f.read(4096)

        from_checkpoint = timed(early)
        peak = mount.peak_kib()
        mount.close()
        # A fresh mount: no checkpoint yet, so the read decodes from the start.
        mount = Mount(archive, point)
        cold = timed(tail, runs=1)
        mount.close()
        print(f"{layout}: one member of {size / 2**20:.0f} MiB; min / median of {RUNS} runs")
        print(f"  kobrex unpacking the archive   {program[0] * 1000:8.1f} / {program[1] * 1000:8.1f} ms")
        print(f"  cat through the mount          {through[0] * 1000:8.1f} / {through[1] * 1000:8.1f} ms"
              f"   ({through[0] / program[0]:.2f}x kobrex, min)")
        print(f"  4 KiB near the end, read before {near_end[0] * 1000:7.2f} / {near_end[1] * 1000:7.2f} ms")
        print(f"  4 KiB out of the cache         {from_checkpoint[0] * 1000:8.2f} / "
              f"{from_checkpoint[1] * 1000:8.2f} ms (from a checkpoint)")
        print(f"  4 KiB near the end, fresh mount {cold[0] * 1000:7.1f} ms (decodes from the start)")
        print(f"  the mount's peak memory        {peak / 1024:8.1f} MiB")


main()
