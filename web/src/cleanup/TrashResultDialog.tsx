import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TrashOutcome } from "../api";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { useScrollRegion } from "../ui/useScrollRegion";
import { formatBytes } from "../ui/formatBytes";
import { CheckIcon, CloseIcon, WarningIcon } from "./icons";
import { trashContext } from "./trashContext";
import { trashReasonText } from "./trashReasonText";

export interface TrashResultDialogProps {
  outcome: TrashOutcome;
  /** Called however the dialog closes, with the state of "don't show again". */
  onClose: (dontShowAgain: boolean) => void;
}

/** What was moved, what space it still takes, and what could not go and why. */
export function TrashResultDialog({ outcome, onClose }: TrashResultDialogProps) {
  const { t } = useTranslation();
  const failedId = useId();
  const failedList = useScrollRegion<HTMLUListElement>({ labelledBy: failedId }, null);
  const [dontShowAgain, setDontShowAgain] = useState(false);
  const context = trashContext;
  const moved = outcome.trashed.length;
  const failed = outcome.failed.length;
  const close = () => onClose(failed === 0 && dontShowAgain);
  return (
    <Dialog labelledBy="trash-result-title" onClose={close}>
      <div className="trash-dialog-head">
        <h2 id="trash-result-title" className="trash-dialog-title">
          {moved > 0 ? (
            <span className="trash-done-badge">
              <CheckIcon size={14} />
            </span>
          ) : (
            <WarningIcon size={20} className="text-muted" />
          )}
          <span>{moved > 0 ? t("trash.doneTitle", { count: moved, context }) : t("trash.noneTitle", { context })}</span>
        </h2>
        <button type="button" className="icon-btn trash-dialog-close" aria-label={t("unreadable.close")} onClick={close}>
          <CloseIcon size={16} />
        </button>
      </div>
      {moved > 0 && (
        <p className="trash-text trash-empty-to-free">
          {t("trash.emptyToFree", { count: moved, size: formatBytes(outcome.trashed_bytes), context })}
        </p>
      )}
      {failed > 0 && (
        <>
          <p id={failedId} className="trash-text">{t("trash.failed", { count: failed, context })}</p>
          <ul className="trash-path-list" {...failedList}>
            {outcome.failed.map((f) => (
              <li key={f.path}>
                <span>
                  <bdi dir="ltr" className="trash-path">
                    {f.path}
                  </bdi>
                  {" — "}
                  {trashReasonText(f.reason)}
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
      {failed === 0 && (
        <label className="trash-dialog-check">
          <input type="checkbox" checked={dontShowAgain} onChange={(e) => setDontShowAgain(e.target.checked)} />
          <span>{t("hidden.dontShowAgain")}</span>
        </label>
      )}
      <div className="trash-dialog-buttons">
        <Button variant="secondary" onClick={close}>
          {t("trash.done", { context })}
        </Button>
      </div>
    </Dialog>
  );
}
