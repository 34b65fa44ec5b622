import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { ProcessedNode } from "../core/layout";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { useScrollRegion } from "../ui/useScrollRegion";
import { formatBytes } from "../ui/formatBytes";
import { TrashIcon, WarningIcon } from "./icons";
import { trashContext } from "./trashContext";

export interface TrashConfirmDialogProps {
  items: readonly ProcessedNode[];
  totalSize: number;
  moving: boolean;
  error: string | null;
  onCancel: () => void;
  /** Starts the move; the argument is the state of "don't show again". */
  onConfirm: (dontShowAgain: boolean) => void;
}

/** Lists what will be moved and asks before moving it. */
export function TrashConfirmDialog({ items: marked, totalSize: markedSize, moving, error, onCancel, onConfirm }: TrashConfirmDialogProps) {
  const { t } = useTranslation();
  const [dontShowAgain, setDontShowAgain] = useState(false);
  const list = useScrollRegion<HTMLUListElement>({ label: t("trash.listLabel") }, null);
  // While the move runs it lists what it was asked to move: the marks may go before the outcome comes.
  const [asked, setAsked] = useState({ items: marked, totalSize: markedSize });
  if (!moving && (asked.items !== marked || asked.totalSize !== markedSize)) setAsked({ items: marked, totalSize: markedSize });
  const { items, totalSize } = moving ? asked : { items: marked, totalSize: markedSize };
  const context = trashContext;
  return (
    <Dialog labelledBy="trash-confirm-title" onClose={() => !moving && onCancel()}>
      <h2 id="trash-confirm-title" className="trash-dialog-title">
        <WarningIcon size={20} className="text-danger" />
        <span>{t("trash.confirmTitle", { count: items.length, context })}</span>
      </h2>
      <p className="trash-text">{t("trash.confirmWhat", { context })}</p>
      <p className="trash-text">{t("trash.confirmSpace", { size: formatBytes(totalSize), context })}</p>
      <ul className="trash-path-list" {...list}>
        {items.map((item) => (
          <li key={item.key}>
            <bdi dir="ltr" className="trash-path">
              {item.fullPath}
            </bdi>
            <span className="trash-path-size">{formatBytes(item.total_size)}</span>
          </li>
        ))}
      </ul>
      <label className="trash-dialog-check">
        <input
          type="checkbox"
          checked={dontShowAgain}
          disabled={moving}
          onChange={(e) => setDontShowAgain(e.target.checked)}
        />
        <span>{t("hidden.dontShowAgain")}</span>
      </label>
      {error !== null && (
        <p role="alert" className="trash-text trash-dialog-error">
          {error}
        </p>
      )}
      <div className="trash-dialog-buttons">
        <Button variant="cancel" autoFocus disabled={moving} onClick={onCancel}>
          {t("app.cancel")}
        </Button>
        <Button variant="danger" disabled={moving} onClick={() => onConfirm(dontShowAgain)}>
          {moving ? (
            <span className="trash-moving-ring animate-spin" aria-hidden="true" />
          ) : (
            <TrashIcon size={14} />
          )}
          {moving ? t("trash.moving", { context }) : t("trash.moveButton", { context })}
        </Button>
      </div>
    </Dialog>
  );
}
