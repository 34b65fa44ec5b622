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
import time

from chains import take_apart, timed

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
            take_apart(top, NAME)
            os.rmdir(top)


if __name__ == "__main__":
    main()
