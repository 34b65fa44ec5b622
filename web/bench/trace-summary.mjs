// Where the renderer's main thread spent its time inside each named span of
// a Chromium trace (the spans the chart bench measures: chart-movers,
// yardstick-movers, chart-zoom, yardstick-zoom):
//   node bench/trace-summary.mjs FILE
// Prints, per span name, the span's total time and the thread time of each
// kind of event on the main thread within it (script, style, layout, paint…),
// largest first. Nested events count in their own kind and in the one around
// them: style forced inside a callback shows in both.
import { readFileSync } from "node:fs";

const file = process.argv[2];
if (!file) {
  console.error("usage: node bench/trace-summary.mjs TRACE.json");
  process.exit(2);
}
const raw = JSON.parse(readFileSync(file, "utf8"));
const events = Array.isArray(raw) ? raw : raw.traceEvents;

// The page's main thread: the one named CrRendererMain that holds the spans.
const threadNames = new Map();
for (const e of events) {
  if (e.ph === "M" && e.name === "thread_name") threadNames.set(`${e.pid}:${e.tid}`, e.args.name);
}
const spans = [];
const open = new Map();
for (const e of events) {
  if (!e.cat?.includes("blink.user_timing")) continue;
  const key = `${e.name}:${e.id ?? e.id2?.local ?? ""}`;
  if (e.ph === "b") open.set(key, e);
  else if (e.ph === "e" && open.has(key)) {
    const b = open.get(key);
    open.delete(key);
    spans.push({ name: e.name, start: b.ts, end: e.ts, pid: b.pid });
  }
}
if (spans.length === 0) {
  console.error("no spans in the trace");
  process.exit(1);
}
const pid = spans[0].pid;
const mainTid = [...threadNames].find(([k, n]) => n === "CrRendererMain" && k.startsWith(`${pid}:`))?.[0];

// Complete events on the main thread, by kind.
const slices = events
  .filter((e) => e.ph === "X" && `${e.pid}:${e.tid}` === mainTid && typeof e.dur === "number")
  .sort((a, b) => a.ts - b.ts || b.dur - a.dur);

const bySpan = new Map();
for (const s of spans) {
  const entry = bySpan.get(s.name) ?? { count: 0, total: 0, kinds: new Map() };
  entry.count += 1;
  entry.total += (s.end - s.start) / 1000;
  bySpan.set(s.name, entry);
}
const INTEREST = new Set([
  "FunctionCall", "FireAnimationFrame", "UpdateLayoutTree", "Layout", "Paint", "PrePaint", "Layerize",
  "UpdateLayer", "Commit", "HitTest", "RunMicrotasks", "TimerFire", "EventDispatch", "ParseHTML",
  "v8.run", "V8.GCScavenger", "MajorGC", "MinorGC", "V8.GC_SCAVENGER", "BlinkGC.AtomicPhase",
  "ScheduleStyleRecalculation", "InvalidateLayout", "IntersectionObserverController::computeIntersections",
  "PaintImage", "UpdateLayerTree", "LayoutInvalidationTracking", "StyleRecalcInvalidationTracking",
]);
for (const e of slices) {
  if (!INTEREST.has(e.name)) continue;
  const span = spans.find((s) => e.ts >= s.start && e.ts < s.end);
  if (!span) continue;
  const kinds = bySpan.get(span.name).kinds;
  // Thread time where the trace has it: the machine's load does not count.
  kinds.set(e.name, (kinds.get(e.name) ?? 0) + (e.tdur ?? e.dur) / 1000);
}
for (const [name, entry] of bySpan) {
  const kinds = [...entry.kinds].sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v.toFixed(1)}`);
  console.log(`${name}: ${entry.count} spans, ${entry.total.toFixed(1)} ms; ${kinds.join(", ")}`);
}
