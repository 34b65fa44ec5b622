// The floating bar of marked items and the flow that moves them to the
// trash: confirmation, the move, the result and the cleaned-up toast.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue, useSetRecoilState } from "recoil";
import { AnalyticsClient } from "../analytics";
import type { TrashOutcome } from "../api";
import {
  computingSizesAtom,
  markedAtom,
  markedItemsSelector,
  trashBarHeightAtom,
} from "../core/store";
import { translateBackendError } from "../scan/translateBackendError";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { errorText } from "../ui/errorText";
import { formatBytes } from "../ui/formatBytes";
import { CleanedToast } from "./CleanedToast";
import { ChevronIcon, TrashIcon } from "./icons";
import { MarkedList } from "./MarkedList";
import { requestReviewIfClean } from "./requestReviewIfClean";
import { readTrashFlag, setTrashFlag, SKIP_TRASH_CONFIRMATION, SKIP_TRASH_RESULT } from "./trashFlags";
import { trashContext } from "./trashContext";
import { TrashConfirmDialog } from "./TrashConfirmDialog";
import { TrashResultDialog } from "./TrashResultDialog";
import { useTrashMarked } from "./useTrashMarked";
import "../ui/floating.css";
import "./cleanup.css";

/** How long the cleaned-up toast stays. */
export const CLEANED_TOAST_MS = 8000;

interface Toast {
  bytes: number;
  /** Wall-clock ms when made: every move makes a new toast. */
  id: number;
}

const clicked = (action: string) => AnalyticsClient.track("action_clicked", { screen: "results", action });

export function TrashBar() {
  const { t } = useTranslation();
  const { items, totalSize } = useRecoilValue(markedItemsSelector);
  const computing = useRecoilValue(computingSizesAtom);
  const setMarked = useSetRecoilState(markedAtom);
  const setBarHeight = useSetRecoilState(trashBarHeightAtom);
  const trashMarked = useTrashMarked();

  const [confirmOpen, setConfirmOpen] = useState(false);
  const [moving, setMoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const [outcome, setOutcome] = useState<TrashOutcome | null>(null);
  const [toast, setToast] = useState<Toast | null>(null);
  const [expanded, setExpanded] = useState(false);
  const [bar, setBar] = useState<HTMLElement | null>(null);
  const shown = items.length > 0;

  useLayoutEffect(() => {
    if (!bar) {
      setBarHeight(0);
      return;
    }
    // The layout height: the bar scales in, and a transformed box measures short.
    const write = () => setBarHeight(bar.offsetHeight);
    write();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(write);
    observer?.observe(bar);
    return () => {
      observer?.disconnect();
      setBarHeight(0);
    };
  }, [bar, setBarHeight]);

  useEffect(() => {
    if (shown) return;
    setExpanded(false);
    // A confirmation of nothing must not reappear with the next mark.
    setConfirmOpen(false);
  }, [shown]);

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

  const startMove = () => {
    clicked("review_cleanup");
    setError(null);
    if (readTrashFlag(SKIP_TRASH_CONFIRMATION)) void move(false);
    else setConfirmOpen(true);
  };

  const cancel = () => {
    clicked("cancel_cleanup");
    setConfirmOpen(false);
    setError(null);
  };

  let dialog = null;
  if (outcome) {
    dialog = (
      <TrashResultDialog
        outcome={outcome}
        onClose={(dontShowAgain) => {
          if (dontShowAgain) setTrashFlag(SKIP_TRASH_RESULT);
          setOutcome(null);
          void requestReviewIfClean(outcome);
        }}
      />
    );
  } else if (confirmOpen && shown) {
    dialog = (
      <TrashConfirmDialog
        items={items}
        totalSize={totalSize}
        moving={moving}
        error={error}
        onCancel={cancel}
        onConfirm={(dontAskAgain) => void move(dontAskAgain)}
      />
    );
  } else if (error !== null) {
    dialog = (
      <Dialog labelledBy="trash-error-title" onClose={() => setError(null)}>
        <h2 id="trash-error-title" className="trash-dialog-title">
          {t("app.error")}
        </h2>
        <p role="alert" className="trash-text">
          {error}
        </p>
        <div className="trash-dialog-buttons">
          <Button variant="secondary" onClick={() => setError(null)}>
            {t("trash.done", { context: trashContext })}
          </Button>
        </div>
      </Dialog>
    );
  }

  return (
    <>
      {shown && (
        <section ref={setBar} className="trash-bar floating-card toast-in" aria-label={t("trash.barLabel", { context: trashContext })}>
          {expanded && <MarkedList items={items} />}
          <div className="trash-bar-row">
            <span className="trash-bar-badge floating-badge" aria-hidden="true">
              <TrashIcon size={16} />
            </span>
            <button
              type="button"
              className="trash-bar-toggle"
              aria-expanded={expanded}
              aria-label={expanded ? t("trash.hideList") : t("trash.showList")}
              onClick={() => setExpanded((e) => !e)}
            >
              <span className="trash-bar-figures">
                <span className="trash-bar-count">{t("trash.count", { count: items.length, context: trashContext })}</span>
                <span className="trash-bar-size">{t("trash.size", { size: formatBytes(totalSize) })}</span>
              </span>
              <ChevronIcon down={expanded} size={16} />
            </button>
            <div className="trash-bar-actions">
              <Button
                variant="secondary"
                disabled={moving}
                onClick={() => {
                  clicked("clear_marks");
                  setMarked([]);
                }}
              >
                {t("trash.clear")}
              </Button>
              <Button variant="danger" disabled={computing || moving} onClick={startMove}>
                <TrashIcon size={14} />
                {moving ? t("trash.moving", { context: trashContext }) : t("trash.moveButton", { context: trashContext })}
              </Button>
            </div>
          </div>
        </section>
      )}
      {dialog}
      {toast && <CleanedToast key={toast.id} bytes={toast.bytes} />}
    </>
  );
}
