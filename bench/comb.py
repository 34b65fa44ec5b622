#!/usr/bin/env python3
"""comb.py [--scan-bench PATH] [--threads N] [--fds] [--keep] DIR LEVELS...

For each LEVELS, makes a comb in DIR: a chain of that many folders, and
beside each level a side folder; every other side folder is 0444 and holds
two empty files (it lists, but cannot be entered), the others hold a 64 KiB
file. Then times scan_bench and `du -sxB1` on it and prints one JSON line:
totals, unreadable folders, wall time and peak resident memory of each;
with --fds, also the scan's peak of open descriptors (scan_bench --fds).

Folders that wait for their subfolders outnumber those a scan keeps open,
so most side folders are opened some other way than from their parent: the
time must grow in proportion to the size. Run as root, both run as nobody
(root enters a 0444 folder), so DIR must be reachable by nobody, and a copy
of scan_bench is put in DIR. Everything is made relative to an open folder,
so any depth works, and taken apart again afterwards, unless --keep.
"""

import argparse
import json
import os
import shutil
import time

from chains import take_apart, timed

CHAIN = "a"
SIDE = "s"
NOBODY = 65534


def make_comb(top, levels):
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(levels):
            os.mkdir(SIDE, 0o755, dir_fd=fd)
            side = os.open(SIDE, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            try:
                if level % 2:
                    for name in ("x", "y"):
                        os.close(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=side))
                else:
                    data = os.open("data", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=side)
                    os.write(data, b"c" * 65536)
                    os.close(data)
            finally:
                os.close(side)
            if level % 2:
                os.chmod(SIDE, 0o444, dir_fd=fd)
            os.mkdir(CHAIN, 0o755, dir_fd=fd)
            below = os.open(CHAIN, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
    finally:
        os.close(fd)


def remove_side(fd):
    os.chmod(SIDE, 0o755, dir_fd=fd)
    side = os.open(SIDE, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    try:
        for name in os.listdir(side):
            os.unlink(name, dir_fd=side)
    finally:
        os.close(side)
    os.rmdir(SIDE, dir_fd=fd)


def as_user(argv):
    if os.geteuid() != 0:
        return argv
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *argv]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--scan-bench", default=os.path.join(here, "..", "build", "bench", "scan_bench"))
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--fds", action="store_true")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("dir")
    ap.add_argument("levels", type=int, nargs="+")
    args = ap.parse_args()

    work = os.path.abspath(args.dir)
    scan_bench = os.path.join(work, "comb-scan_bench")
    shutil.copy(args.scan_bench, scan_bench)
    os.chmod(scan_bench, 0o755)
    try:
        for levels in args.levels:
            top = os.path.join(work, f"comb-{levels}")
            os.makedirs(top, exist_ok=False)
            os.chmod(top, 0o755)
            t0 = time.monotonic()
            make_comb(top, levels)
            made_s = time.monotonic() - t0

            du_out, du_s, du_kb = timed(as_user(["du", "-sxB1", top]), may_fail=True)
            scan_out, scan_s, scan_kb = timed(
                as_user([scan_bench, "--threads", str(args.threads), *(["--fds"] if args.fds else []),
                         top]))
            # The scan's warnings about unreadable folders come first.
            scan = json.loads([l for l in scan_out.splitlines() if l.startswith("{")][-1])
            top_blocks = os.stat(top).st_blocks * 512
            du_total = int(du_out.split()[0])
            print(json.dumps({
                "levels": levels,
                "folders": 2 * levels + 1,
                "made_s": round(made_s, 2),
                "du_total": du_total,
                "du_s": round(du_s, 3),
                "du_peak_rss_kb": du_kb,
                "scan_total": scan["total_size"],
                "scan_total_matches_du": scan["total_size"] == du_total - top_blocks,
                "scan_unreadable": scan["unreadable_count"],
                "unreadable_right": levels // 2,
                "scan_ms": scan["scan_ms"],
                "scan_wall_s": round(scan_s, 3),
                "scan_peak_rss_kb": scan_kb,
                "kept_folders_peak": scan.get("kept_folders_peak"),
                "peak_fds_scan": scan.get("peak_fds_scan"),
                "threads": scan["threads"],
            }), flush=True)
            if not args.keep:
                take_apart(top, CHAIN, remove_side)
                os.rmdir(top)
    finally:
        os.unlink(scan_bench)


if __name__ == "__main__":
    main()
