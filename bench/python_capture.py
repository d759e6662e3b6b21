#!/usr/bin/python3
"""Images per second through the Python package beside a C host on the same
library, and how soon capture() returns after an image arrives.

    FTREADER_LIBRARY=build/dev/libftreader.so \\
        python3 bench/python_capture.py --baseline build/dev/bench/bench_host_capture_rate

Both hosts take raw images from a simulated reader at fps 0 (as fast as the
library takes them). Rounds alternate between them, so that each Python round
has a C round of its own taken moments before; what the Python layer adds is
the median over the rounds of the difference within each pair, which work
elsewhere on the machine moves much less than either figure alone.
"""

from __future__ import annotations

import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import ftreader  # noqa: E402

WORDS = [170, 40, 300, 400, 0, 400, 300, 400, 0, 0, 300, 0, 300, 360]


def write_profile(folder: Path, fps: int) -> Path:
    memory = bytearray(b"\xff" * 65536)
    memory[59:89] = struct.pack("<15H", *WORDS, 1 + sum(WORDS))
    memory[152:154], memory[140] = b"\x05\x01", 2
    (folder / "reader0.bin").write_bytes(memory)
    profile = folder / f"fps{fps}.ini"
    profile.write_text(f"[device.0]\nkind = reader\nmemory = reader0.bin\nfps = {fps}\n")
    return profile


def c_round(baseline: str, count: int) -> float:
    """Seconds per image for the C host."""
    out = subprocess.run([baseline, str(count), "raw"], capture_output=True, text=True, check=True, timeout=300)
    fields = out.stdout.split()
    return float(fields[3]) / int(fields[1])


def python_round(count: int) -> tuple:
    """Seconds per image through Python, timed from the first image to the last, and the drops."""
    with ftreader.open(0) as reader:
        stream = reader.images(mode="raw", queue_size=4, timeout=30)
        first = next(stream)
        start = time.perf_counter()
        received_at_start = stream.stats.received
        for _ in range(count):
            next(stream)
        seconds = time.perf_counter() - start
        stats = stream.stats
        stream.close()
    delivered = stats.received - received_at_start  # images the library handed over meanwhile
    del first
    return seconds / count, seconds / max(delivered, 1), stats.dropped


def bare_callback_round(count: int) -> float:
    """Seconds per image with a Python callback that only counts: what it
    costs to enter Python from the library's streaming thread, with the
    thread's state kept as the package keeps it."""
    import ctypes

    from ftreader import _library, _threadstate

    lib = _library.library()
    seen = [0]
    done = []

    def on_image(_context, _width, _height, _resolution, _pointer):
        _threadstate.keep()
        seen[0] += 1
        if seen[0] == 1 or seen[0] == count + 1:
            done.append(time.perf_counter())
        return 0

    callback = _library.FRAME_CALLBACK(on_image)
    handle = lib.FT_OpenReader(0)
    try:
        lib.FT_CtrlReader(handle, 991, ctypes.c_void_p(36))
        lib.FT_BeginCapture(handle, None, callback)
        deadline = time.monotonic() + 60
        while len(done) < 2 and time.monotonic() < deadline:
            time.sleep(0.001)
        lib.FT_StopCapture(handle)
    finally:
        lib.FT_CloseReader(handle)
    if len(done) < 2:
        raise RuntimeError("too few images arrived")
    return (done[1] - done[0]) / count


def capture_latencies(rounds: int) -> tuple:
    """Seconds from an image's arrival to capture() holding it, and to
    capture() returning it (after it stopped capture)."""
    from ftreader import capture as _capture

    taken, returned = [], []
    plain_take = _capture.Session.take

    def timed_take(session, timeout):
        image = plain_take(session, timeout)
        if image is not None:
            taken.append(time.perf_counter() - image.arrival)
        return image

    _capture.Session.take = timed_take
    try:
        with ftreader.open(0) as reader:
            for _ in range(rounds):
                image = reader.capture(timeout=10, mode="raw")
                returned.append(time.perf_counter() - image.arrival)
    finally:
        _capture.Session.take = plain_take
    return taken, returned


def stream_latencies(count: int) -> list:
    """The same for a waiting stream at a camera's pace."""
    latencies = []
    with ftreader.open(0) as reader:
        with reader.images(mode="raw", timeout=10) as stream:
            for _ in range(count):
                image = next(stream)
                latencies.append(time.perf_counter() - image.arrival)
    return latencies


def us(seconds: float) -> str:
    return f"{seconds * 1e6:8.1f} µs"


def percentile(values: list, fraction: float) -> float:
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * fraction))]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--baseline", required=True, help="the bench_host_capture_rate program of the same build")
    parser.add_argument("--count", type=int, default=2000, help="images per round")
    parser.add_argument("--rounds", type=int, default=11, help="pairs of a C and a Python round")
    parser.add_argument("--latency-rounds", type=int, default=200, help="capture() calls timed")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        fast = write_profile(Path(folder), 0)
        paced = write_profile(Path(folder), 30)
        os.environ["FTREADER_SIMULATOR"] = str(fast)

        c_times, bare_times, py_times, py_delivered, drops = [], [], [], [], []
        for _ in range(args.rounds):
            c_times.append(c_round(args.baseline, args.count))
            per_image, per_delivered, dropped = python_round(args.count)
            py_times.append(per_image)
            py_delivered.append(per_delivered)
            drops.append(dropped)
            bare_times.append(bare_callback_round(args.count))
        taken, latencies = capture_latencies(args.latency_rounds)

        os.environ["FTREADER_SIMULATOR"] = str(paced)
        paced_latencies = stream_latencies(60)

    median = statistics.median
    added = [py - c for py, c in zip(py_times, c_times)]
    print(f"raw images at fps 0, {args.count} a round, {args.rounds} rounds of each host (medians, best in brackets)")
    for name, values in (("C host (copy in the callback)", c_times),
                         ("a Python callback that counts", bare_times),
                         ("Python host (images())", py_times)):
        print(f"  {name + ':':31s}{us(median(values))} per image  {1 / median(values):9.0f} images/s"
              f"  [{us(min(values)).strip()}]")
    print(f"  drops per Python round: {', '.join(map(str, drops))}")
    print(f"  library deliveries while Python took them: {us(median(py_delivered))} apart")
    print(f"  Python layer adds, round by round: {', '.join(f'{value * 1e6:.1f}' for value in added)} µs")
    print(f"  Python layer adds:             {us(median(added))} per image, median of the {len(added)} pairs"
          " (goal: at most 50 µs)")
    for name, values in (("capture() holds the image, fps 0", taken),
                         ("capture() returns it, capture stopped, fps 0", latencies),
                         ("a waiting stream's next(), fps 30", paced_latencies)):
        late = sum(1 for value in values if value > 0.002)
        print(f"arrival to {name} ({len(values)} images): median {us(median(values))}, "
              f"99th {us(percentile(values, 0.99))}, worst {us(max(values))}, over 2 ms: {late}")
    print("(goal: capture() returns within 2 ms of the image's arrival)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
