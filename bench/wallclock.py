#!/usr/bin/env python3
"""Median wall-clock time, in milliseconds, of RUNS runs of a command.

    wallclock.py RUNS command [args ...]
    wallclock.py RUNS command [args ...] --vs other [args ...]

Output goes to /dev/null; a few warm-up runs come first so the page cache
and the dynamic loader's files are hot for every command alike.  With --vs
the two commands run in turn, one of each per round, and three figures are
printed: the median of each and the median of the ratios taken round by
round, which holds when the machine's speed drifts during the runs."""
import statistics
import subprocess
import sys
import time


def once(command: list) -> float:
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def main() -> None:
    runs = int(sys.argv[1])
    words = sys.argv[2:]
    commands = [words]
    if "--vs" in words:
        split = words.index("--vs")
        commands = [words[:split], words[split + 1 :]]
    for command in commands:
        for _ in range(5):
            once(command)
    times = [[] for _ in commands]
    for _ in range(runs):
        for i, command in enumerate(commands):
            times[i].append(once(command))
    medians = [f"{statistics.median(t) * 1000:.3f}" for t in times]
    if len(commands) == 2:
        ratios = [a / b for a, b in zip(times[0], times[1])]
        medians.append(f"{statistics.median(ratios):.3f}")
    print(" ".join(medians))


if __name__ == "__main__":
    main()
