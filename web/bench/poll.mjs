// Poll benchmark: the page's waits between tree_get calls in headless
// Chromium against the mock back end (bench/poll/bench.ts); one JSON line
// per wait.
import { cpus, loadavg } from "node:os";
import { runnerImport } from "vite";

const { module } = await runnerImport(new URL("./poll/bench.ts", import.meta.url).pathname);
const machine = { load_avg_1m: Math.round(loadavg()[0] * 10) / 10, cpu: cpus()[0]?.model ?? "unknown", cores: cpus().length, date: new Date().toISOString().slice(0, 10) };
for (const gap of await module.runPollBench()) console.log(JSON.stringify({ ...gap, ...machine }));
