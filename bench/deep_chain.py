#!/usr/bin/env python3
"""deep_chain.py [--scan-bench PATH] [--threads N] [--keep] DIR LEVELS...

For each LEVELS, makes a chain of that many one-letter folders in DIR (each
made relative to the one above it, so any depth works), then times
scan_bench and `du -sxB1` on it and prints one JSON line: the totals, wall
time and peak resident memory of each. The chain is taken apart again
afterwards (down to the bottom, then up level by level), unless --keep.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

NAME = "a"


def make_chain(top, levels):
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            os.mkdir(NAME, 0o755, dir_fd=fd)
            below = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
    finally:
        os.close(fd)


def remove_chain(top):
    # Down to the bottom, then up through each folder's "..", removing the
    # folder left behind: each level costs a few calls at any depth.
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    depth = 0
    while True:
        try:
            below = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
        except FileNotFoundError:
            break
        os.close(fd)
        fd = below
        depth += 1
    for _ in range(depth):
        up = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        os.rmdir(NAME, dir_fd=up)
        fd = up
    os.close(fd)


def timed(argv):
    """Runs argv; answers (stdout, wall seconds, peak RSS KiB).

    The peak is what GNU time reads of its child: a process keeps the peak of
    the one it was forked from across exec, so one forked from this script
    would report at least the script's own memory."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=out, stderr=err)
        wall = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        err_text = err.read().strip()
        if done.returncode != 0:
            sys.exit(f"{argv[0]} failed ({done.returncode}): {err_text}")
        return out.read(), wall, int(err_text.splitlines()[-1])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--scan-bench", default=os.path.join(here, "..", "build", "bench", "scan_bench"))
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("dir")
    ap.add_argument("levels", type=int, nargs="+")
    args = ap.parse_args()

    for levels in args.levels:
        top = os.path.join(os.path.abspath(args.dir), f"chain-{levels}")
        os.makedirs(top, exist_ok=False)
        t0 = time.monotonic()
        make_chain(top, levels)
        made_s = time.monotonic() - t0
        root = os.path.join(top, NAME)

        du_out, du_s, du_kb = timed(["du", "-sxB1", root])
        scan_out, scan_s, scan_kb = timed([args.scan_bench, "--threads", str(args.threads), root])
        scan = json.loads(scan_out)
        root_blocks = os.stat(root).st_blocks * 512
        du_total = int(du_out.split()[0])
        print(json.dumps({
            "levels": levels,
            "made_s": round(made_s, 2),
            "du_total": du_total,
            "du_s": round(du_s, 3),
            "du_peak_rss_kb": du_kb,
            "scan_total": scan["total_size"],
            "scan_total_matches_du": scan["total_size"] == du_total - root_blocks,
            "scan_folders": scan["folder_count"],
            "scan_ms": scan["scan_ms"],
            "scan_wall_s": round(scan_s, 3),
            "scan_peak_rss_kb": scan_kb,
            "threads": scan["threads"],
        }), flush=True)
        if not args.keep:
            remove_chain(top)
            os.rmdir(top)


if __name__ == "__main__":
    main()
