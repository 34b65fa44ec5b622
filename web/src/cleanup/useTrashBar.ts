// The marked-items bar's logic: the list toggle, the confirmation, the move
// to the trash, its result and the cleaned-up toast.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue, useSetRecoilState } from "recoil";
import { AnalyticsClient } from "../analytics";
import type { TrashOutcome } from "../api";
import { computingSizesAtom, markedAtom, markedItemsSelector, trashBarHeightAtom } from "../core/store";
import { translateBackendError } from "../scan/translateBackendError";
import { errorText } from "../ui/errorText";
import { requestReviewIfClean } from "./requestReviewIfClean";
import { readTrashFlag, setTrashFlag, SKIP_TRASH_CONFIRMATION, SKIP_TRASH_RESULT } from "./trashFlags";
import { useTrashMarked } from "./useTrashMarked";

/** How long the cleaned-up toast stays. */
export const CLEANED_TOAST_MS = 8000;

export interface CleanedToastState {
  bytes: number;
  /** Wall-clock ms when made: every move makes a new toast. */
  id: number;
}

const clicked = (action: string) => AnalyticsClient.track("action_clicked", { screen: "results", action });

/**
 * Publishes the bar's height while it shows, so that what floats above it
 * (the scan toast) keeps clear of it; 0 when it is gone.
 */
function useReportedHeight(bar: HTMLElement | null): void {
  const setBarHeight = useSetRecoilState(trashBarHeightAtom);
  useLayoutEffect(() => {
    if (!bar) {
      setBarHeight(0);
      return;
    }
    // The layout height: the bar scales in, and a transformed box measures short.
    const write = () => {
      setBarHeight(bar.offsetHeight);
      // All of the bar but its list: what the list's room in a short window leaves out.
      const list = bar.querySelector<HTMLElement>(".marked-list");
      bar.style.setProperty("--trash-bar-rest", `${bar.offsetHeight - (list?.offsetHeight ?? 0)}px`);
    };
    write();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(write);
    observer?.observe(bar);
    return () => {
      observer?.disconnect();
      setBarHeight(0);
    };
  }, [bar, setBarHeight]);
}

export function useTrashBar() {
  const { t } = useTranslation();
  const { items, totalSize } = useRecoilValue(markedItemsSelector);
  const computing = useRecoilValue(computingSizesAtom);
  const setMarked = useSetRecoilState(markedAtom);
  const trashMarked = useTrashMarked();

  const [confirmOpen, setConfirmOpen] = useState(false);
  const [moving, setMoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const [outcome, setOutcome] = useState<TrashOutcome | null>(null);
  const [toast, setToast] = useState<CleanedToastState | null>(null);
  const [expanded, setExpanded] = useState(false);
  const [bar, setBar] = useState<HTMLElement | null>(null);
  const shown = items.length > 0;
  // One dialog at a time: the result, else the confirmation, else a failure.
  // The confirmation stays while its move runs: the moved marks go in an
  // update of their own, which may be drawn before the outcome's.
  const dialog = outcome ? "result" : confirmOpen && (shown || moving) ? "confirm" : error !== null ? "error" : null;
  useReportedHeight(bar);

  useEffect(() => {
    if (shown || moving) return;
    setExpanded(false);
    // A confirmation of nothing must not reappear with the next mark.
    setConfirmOpen(false);
  }, [shown, moving]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), CLEANED_TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const move = useCallback(
    async (dontAskAgain: boolean) => {
      if (busy.current) return;
      busy.current = true;
      setMoving(true);
      setError(null);
      clicked("confirm_cleanup");
      try {
        const result = await trashMarked();
        if (dontAskAgain) setTrashFlag(SKIP_TRASH_CONFIRMATION);
        setConfirmOpen(false);
        if (result.trashed.length > 0) setToast({ bytes: result.trashed_bytes, id: Date.now() });
        if (readTrashFlag(SKIP_TRASH_RESULT) && result.failed.length === 0) {
          void requestReviewIfClean(result);
        } else {
          setOutcome(result);
        }
      } catch (e) {
        setError(translateBackendError(errorText(e), t));
      } finally {
        busy.current = false;
        setMoving(false);
      }
    },
    [trashMarked, t],
  );

  const actions = {
    /** Where the bar's element is handed in, to measure it. */
    setBar,
    toggleList: () => setExpanded((e) => !e),
    clearMarks: () => {
      clicked("clear_marks");
      setMarked([]);
    },
    startMove: () => {
      clicked("review_cleanup");
      setError(null);
      if (readTrashFlag(SKIP_TRASH_CONFIRMATION)) void move(false);
      else setConfirmOpen(true);
    },
    confirm: (dontAskAgain: boolean) => void move(dontAskAgain),
    cancel: () => {
      clicked("cancel_cleanup");
      setConfirmOpen(false);
      setError(null);
    },
    closeResult: (dontShowAgain: boolean) => {
      if (dontShowAgain) setTrashFlag(SKIP_TRASH_RESULT);
      setOutcome(null);
      if (outcome) void requestReviewIfClean(outcome);
    },
    closeError: () => setError(null),
  };

  return { items, totalSize, computing, shown, bar, expanded, moving, error, outcome, toast, dialog, actions };
}

export type TrashBarModel = ReturnType<typeof useTrashBar>;
