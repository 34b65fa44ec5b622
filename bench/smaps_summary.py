#!/usr/bin/env python3
"""Sums a process's mappings (a copy of /proc/PID/smaps) by what they map.

    smaps_summary.py FILE [BASE]

Prints PSS and its anonymous part (KiB) per group, largest first: a
library or file by its name, fonts together, the heap, thread stacks and
anonymous mappings by size class. With BASE (another copy), prints the
difference FILE - BASE per group instead, largest first.
"""
import os
import re
import sys
from collections import defaultdict

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")


def group_of(start, end, perms, path):
    size_kib = (end - start) // 1024
    if path.startswith("/") and ("/fonts/" in path or path.endswith((".ttf", ".otf", ".ttc", ".woff2"))):
        return "fonts: " + os.path.basename(path)
    if path.startswith("/") and path.endswith("fontconfig") or "/fontconfig/" in path:
        return "fontconfig caches"
    if path.startswith("/"):
        return os.path.basename(path.split(" (deleted)")[0])
    if path:
        return path
    # Anonymous: the engine's heaps come in large reserved spans; thread
    # stacks are 8 MiB writable spans beside a guard page.
    if perms.startswith("---"):
        return "anon: reserved (no access)"
    if "x" in perms:
        return "anon: executable (JIT)"
    if size_kib >= 8192:
        return "anon: >= 8 MiB"
    if size_kib >= 1024:
        return "anon: 1 to 8 MiB"
    if size_kib >= 256:
        return "anon: 256 KiB to 1 MiB"
    return "anon: < 256 KiB"


def read(path):
    groups = defaultdict(lambda: [0, 0])
    current = None
    with open(path) as f:
        for line in f:
            m = HEADER.match(line)
            if m and "-" in line.split()[0]:
                current = group_of(int(m[1], 16), int(m[2], 16), m[3], m[4].strip())
                continue
            if current is None:
                continue
            if line.startswith("Pss:"):
                groups[current][0] += int(line.split()[1])
            elif line.startswith("Anonymous:"):
                groups[current][1] += int(line.split()[1])
    return groups


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    now = read(sys.argv[1])
    base = read(sys.argv[2]) if len(sys.argv) == 3 else defaultdict(lambda: [0, 0])
    rows = []
    for name in set(now) | set(base):
        a, b = now.get(name, [0, 0]), base.get(name, [0, 0])
        rows.append((a[0] - b[0], a[1] - b[1], name))
    rows.sort(key=lambda r: -abs(r[0]))
    total = [sum(r[0] for r in rows), sum(r[1] for r in rows)]
    print(f"{'pss':>9} {'anon':>9}  group (KiB{', difference' if base else ''})")
    print(f"{total[0]:9d} {total[1]:9d}  total")
    for pss, anon, name in rows:
        if abs(pss) >= 64 or abs(anon) >= 64:
            print(f"{pss:9d} {anon:9d}  {name}")


if __name__ == "__main__":
    main()
