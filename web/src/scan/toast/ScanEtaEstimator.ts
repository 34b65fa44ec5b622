// Time left of a running scan, from the rate at which bytes were found over
// the last 30 s, smoothed so that the figure does not jump about.

export const ETA_WARMUP_MS = 20_000;
export const ETA_WINDOW_MS = 30_000;
export const ETA_SMOOTHING = 0.15;
/** Seconds an estimate must once exceed before any estimate is shown. */
export const ETA_SHOW_ABOVE_S = 60;

export type TimeLeft = { kind: "none" } | { kind: "lessThanMinute" } | { kind: "minutes"; count: number };

interface Sample {
  at: number;
  found: number;
}

export class ScanEtaEstimator {
  private readonly samples: Sample[] = [];
  private smoothed: number | null = null;
  private shown = false;
  private display: TimeLeft = { kind: "none" };

  /** Takes a sample (ms since the scan started, bytes found) and answers the display. */
  add(elapsedMs: number, found: number, total: number | null): TimeLeft {
    const samples = this.samples;
    samples.push({ at: elapsedMs, found });
    // Keep the newest sample that is at least 30 s old as the oldest one.
    while (samples.length > 2 && elapsedMs - samples[1].at >= ETA_WINDOW_MS) samples.shift();

    if (total === null || found >= total || elapsedMs < ETA_WARMUP_MS) return this.display;
    const oldest = samples[0];
    const rate = (found - oldest.found) / (elapsedMs - oldest.at);
    if (!(rate > 0)) return this.display;

    const remaining = (total - found) / rate / 1000;
    this.smoothed = this.smoothed === null ? remaining : this.smoothed + ETA_SMOOTHING * (remaining - this.smoothed);
    if (this.smoothed > ETA_SHOW_ABOVE_S) this.shown = true;
    this.display = !this.shown
      ? { kind: "none" }
      : this.smoothed <= ETA_SHOW_ABOVE_S
        ? { kind: "lessThanMinute" }
        : { kind: "minutes", count: Math.round(this.smoothed / 60) };
    return this.display;
  }

  current(): TimeLeft {
    return this.display;
  }

  /** Samples held now; the window keeps the last 30 s plus one. */
  get sampleCount(): number {
    return this.samples.length;
  }
}
