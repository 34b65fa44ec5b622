"""What the chain benchmarks share: timing a run as GNU time sees it, and
taking apart a chain of folders of any depth."""

import os
import subprocess
import sys
import tempfile
import time


def timed(argv, may_fail=False):
    """Runs argv; answers (stdout, wall seconds, peak RSS KiB).

    The peak is what GNU time reads of its child: a process keeps the peak of
    the one it was forked from across exec, so one forked from this script
    would report at least the script's own memory. With may_fail, an exit
    status of 1 stands (du says what it cannot read, and its figure stands)."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=out, stderr=err)
        wall = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        err_text = err.read().strip()
        if done.returncode != 0 and not (may_fail and done.returncode == 1):
            sys.exit(f"{argv[0]} failed ({done.returncode}): {err_text[-2000:]}")
        return out.read(), wall, int(err_text.splitlines()[-1].split()[-1])


def take_apart(top, name, at_each_level=None):
    """Removes the chain of folders called `name` below `top`: down to the
    bottom, then up through each folder's "..", removing the folder left
    behind, so each level costs a few calls at any depth. `at_each_level(fd)`
    clears what else a level holds, given the level's folder open."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    depth = 0
    while True:
        try:
            below = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
        except FileNotFoundError:
            break
        os.close(fd)
        fd = below
        depth += 1
    for _ in range(depth):
        up = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        os.rmdir(name, dir_fd=up)
        if at_each_level:
            at_each_level(up)
        fd = up
    os.close(fd)
