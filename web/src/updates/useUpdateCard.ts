// What the update card shows and why: checks on a timer and on the menu's
// request, the download with its progress, restart, and the pinned download
// that no later check may replace.
import { useCallback, useEffect, useRef, useState } from "react";
import { backendApi } from "../api/backend";
import { websiteAddress } from "../settings/links";
import { untilRemoved } from "../shell/event";
import { downloadPercent, updatesApi, type UpdateCheck } from "./updatesApi";

export const FIRST_CHECK_MS = 5_000;
export const CHECK_INTERVAL_MS = 3_600_000;
export const UP_TO_DATE_MS = 4_000;

export type UpdateCardState =
  | { kind: "checking" }
  | { kind: "upToDate"; current: string }
  | { kind: "failed" }
  | { kind: "available"; version: string; current: string }
  | { kind: "manual"; version: string }
  | { kind: "downloading"; version: string; percent: number | null }
  | { kind: "ready"; version: string };

type Pinned = Extract<UpdateCardState, { kind: "downloading" | "ready" }>;

export interface UpdateCardActions {
  close(): void;
  update(version: string): void;
  restart(version: string): void;
  later(): void;
  downloadPage(): void;
  retry(): void;
}

export function useUpdateCard(): { state: UpdateCardState | null; actions: UpdateCardActions } {
  const [state, setState] = useState<UpdateCardState | null>(null);
  // Handlers that finish later read these, never a value captured at their start.
  const shown = useRef<UpdateCardState | null>(null);
  const pinned = useRef<Pinned | null>(null);
  const mounted = useRef(true);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const show = useCallback((next: UpdateCardState | null) => {
    if (!mounted.current) return;
    shown.current = next;
    setState(next);
    if (hideTimer.current !== null) {
      clearTimeout(hideTimer.current);
      hideTimer.current = null;
    }
    if (next?.kind === "upToDate") {
      hideTimer.current = setTimeout(() => {
        hideTimer.current = null;
        if (shown.current === next) show(null);
      }, UP_TO_DATE_MS);
    }
  }, []);

  const check = useCallback(
    async (manual: boolean) => {
      if (pinned.current) {
        if (manual) show(pinned.current);
        return;
      }
      if (!manual && shown.current !== null) return;
      if (manual) show({ kind: "checking" });
      let answer: UpdateCheck;
      try {
        answer = await updatesApi.check(manual);
      } catch {
        // A download started meanwhile owns the card, failure or not.
        if (manual && !pinned.current) show({ kind: "failed" });
        return;
      }
      if (pinned.current) return;
      if (answer.status === "up_to_date") {
        if (manual) show({ kind: "upToDate", current: answer.current });
      } else if (answer.status === "available") {
        if (!manual && answer.dismissed) return;
        show(
          answer.in_place
            ? { kind: "available", version: answer.version, current: answer.current }
            : { kind: "manual", version: answer.version },
        );
      } else if (manual) {
        show(null);
      }
    },
    [show],
  );

  useEffect(() => {
    mounted.current = true;
    const first = setTimeout(() => void check(false), FIRST_CHECK_MS);
    const hourly = setInterval(() => void check(false), CHECK_INTERVAL_MS);
    const stopListening = untilRemoved(
      updatesApi.onMenuCheck(() => void check(true)),
      (e: unknown) => console.warn("couldn't listen for update requests:", e),
    );
    return () => {
      mounted.current = false;
      clearTimeout(first);
      clearInterval(hourly);
      if (hideTimer.current !== null) clearTimeout(hideTimer.current);
      stopListening();
    };
  }, [check]);

  const update = useCallback(
    async (version: string) => {
      // One download per card: a second press while one runs does nothing.
      if (pinned.current) return;
      const started: Pinned = { kind: "downloading", version, percent: null };
      pinned.current = started;
      show(started);
      try {
        await updatesApi.download((progress) => {
          if (pinned.current?.kind !== "downloading") return;
          const next: Pinned = { kind: "downloading", version, percent: downloadPercent(progress) };
          pinned.current = next;
          if (shown.current?.kind === "downloading") show(next);
        });
      } catch {
        pinned.current = null;
        show({ kind: "manual", version });
        return;
      }
      const ready: Pinned = { kind: "ready", version };
      pinned.current = ready;
      if (shown.current?.kind === "downloading") show(ready);
    },
    [show],
  );

  const restart = useCallback(
    async (version: string) => {
      try {
        await updatesApi.restart();
      } catch {
        pinned.current = null;
        show({ kind: "manual", version });
      }
    },
    [show],
  );

  const close = useCallback(() => {
    const current = shown.current;
    if (current?.kind === "available" || current?.kind === "manual") {
      updatesApi.dismiss(current.version).catch((e: unknown) => console.warn("couldn't dismiss the update:", e));
    }
    show(null);
  }, [show]);

  const actions: UpdateCardActions = {
    close,
    update: (version) => void update(version),
    restart: (version) => void restart(version),
    // The pinned "ready" state stays: the next requested check shows it again.
    later: () => show(null),
    downloadPage: () => {
      backendApi.openPath(websiteAddress).catch((e: unknown) => console.warn("couldn't open the web site:", e));
    },
    retry: () => void check(true),
  };

  return { state, actions };
}
