# Sums `perf script -F comm,tid,ip,sym,dso` output of the web process: CPU per
# thread, and the main thread's by library, with the kernel's time split
# into page faults, returned memory (madvise) and the rest.
# Args: main thread id, sampling Hz, seconds recorded, the run's JSON line file.
import collections, json, re, sys

main_tid, hz, window, run = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
samples, cur = [], None
for line in sys.stdin:
    # A sample's first line holds its thread; the frames below start with a tab.
    if line.strip() and not line.startswith("\t"):
        *comm, tid = line.split()
        cur = {"tid": tid, "comm": " ".join(comm), "chain": []}
        samples.append(cur)
    elif line.strip() and cur is not None:
        cur["chain"].append(line.strip())

def dso(frame):
    m = re.search(r"\(([^)]*)\)\s*$", frame)
    return m.group(1).split("/")[-1] if m else "?"

def kind(s):
    chain = s["chain"]
    leaf = dso(chain[0]) if chain else "?"
    if leaf == "[kernel.kallsyms]":
        text = " ".join(chain)
        if "madvise" in text:
            return "kernel: memory returned (madvise)"
        if "page_fault" in text:
            return "kernel: page faults"
        return "kernel: other"
    if leaf.startswith("libwebkit2gtk"):
        return "WebCore (DOM, style, layout, paint)"
    if leaf.startswith("libjavascriptcore") or leaf.startswith("perf-"):
        return "script engine and its JIT code"
    if leaf.startswith("libc.so"):
        return "libc (memset, memmove, malloc)"
    return "other: " + leaf.split(".so")[0]

threads = collections.Counter(s["tid"] for s in samples)
names = {s["tid"]: s["comm"] for s in samples}
# Threads the engine leaves unnamed (the allocator's scavenger) carry the process's name.
returning = collections.Counter(s["tid"] for s in samples if any("madvise" in f for f in s["chain"]))
result = {}
try:
    result = json.loads(open(run).read().strip().split("\n")[-1])
except (ValueError, OSError):
    pass
frames = result.get("movers_frame_frames", 0) * window / max(result.get("seconds", window), 1)
ms = 1000 / hz
print(f"samples at {hz} Hz over {window:g} s; frames in the window about {frames:.0f}")
print("per thread (CPU ms over the window):")
for tid, n in threads.most_common(6):
    name = "main" if tid == main_tid else names[tid]
    if tid != main_tid and returning[tid] > n / 2:
        name += " (returning memory: madvise)"
    print(f"  {name:45} {n * ms:9.0f}")
main = [s for s in samples if s["tid"] == main_tid]
kinds = collections.Counter(kind(s) for s in main)
print("main thread:")
for k, n in kinds.most_common(10):
    per = f"{n * ms / frames:7.2f} ms a frame" if frames else ""
    print(f"  {k:40} {100 * n / len(main):5.1f}%  {per}")
other = sum(n for t, n in threads.items() if t != main_tid)
if frames:
    print(f"  {'other threads, all':40}        {other * ms / frames:7.2f} ms a frame")
