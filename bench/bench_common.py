"""What the Python benchmarks share: timing a case, and text to pack."""

import statistics
import time


def timed(action, runs):
    """The minimum and median of `runs` timed calls of `action`, in seconds."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def text(size, seed):
    """Text that codes as real text does, `size` bytes."""
    words = [b"member", b"archive", b"table", b"title", b"value", b"line", b"of", b"the",
             b"\xe8\xa1\xa8\xe7\xa4\xba", b"0x%04x" % seed, b"=", b";"]
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[state % len(words)]
        out += b"\n" if state % 11 == 0 else b" "
    return bytes(out[:size])
