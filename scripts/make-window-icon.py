#!/usr/bin/env python3
"""Draws the 32x32 window icon as raw RGBA (row by row from the top).

The logo: a dark rounded square holding a ring of five coloured arc segments
around an indigo disc crossed by a pale band. Run once; the output is committed.
"""
import math
import sys

SIZE, SS = 32, 8  # pixels, supersamples per axis
BG = (24, 26, 38)
ARCS = [(59, 130, 246), (99, 102, 241), (245, 158, 11), (20, 184, 166), (244, 80, 48)]
DISC = (79, 70, 229)
BAND = (224, 231, 255)


def sample(x, y):
    """Colour and coverage of one point in icon coordinates (0..32)."""
    r = 7.0  # corner radius of the square
    cx, cy = min(max(x, r), SIZE - r), min(max(y, r), SIZE - r)
    if math.hypot(x - cx, y - cy) > r:
        return None
    dx, dy = x - 16, y - 16
    d = math.hypot(dx, dy)
    if 9.5 <= d <= 13.5:
        angle = (math.degrees(math.atan2(dy, dx)) + 90) % 360
        seg = int(angle // 72)
        if angle - seg * 72 > 6:  # small gap between segments
            return ARCS[seg]
    if d <= 7.5:
        if abs(dy + dx * 0.35) <= 1.6:
            return BAND
        return DISC
    return BG


def main(path):
    out = bytearray()
    for py in range(SIZE):
        for px in range(SIZE):
            acc, hits = [0, 0, 0], 0
            for sy in range(SS):
                for sx in range(SS):
                    c = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                out += bytes([round(acc[i] / hits) for i in range(3)] + [round(255 * hits / SS / SS)])
            else:
                out += bytes(4)
    assert len(out) == SIZE * SIZE * 4
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
