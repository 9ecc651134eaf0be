#!/usr/bin/env python3
"""Median wall-clock time, in milliseconds, of RUNS runs of a command.

    wallclock.py RUNS command [args ...]

Output goes to /dev/null; a few warm-up runs come first so the page cache
and the dynamic loader's files are hot for every command alike."""
import statistics
import subprocess
import sys
import time


def main() -> None:
    runs = int(sys.argv[1])
    command = sys.argv[2:]
    for _ in range(5):
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append(time.perf_counter() - start)
    print(f"{statistics.median(times) * 1000:.3f}")


if __name__ == "__main__":
    main()
