// The floating bar of marked items and the flow that moves them to the
// trash: confirmation, the move, the result and the cleaned-up toast.
import { useTranslation } from "react-i18next";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { ASIDE, useStepAside } from "../ui/floatingLayers";
import { formatBytes } from "../ui/formatBytes";
import { CleanedAnnouncement, CleanedToast } from "./CleanedToast";
import { ChevronIcon, TrashIcon } from "./icons";
import { MarkedList } from "./MarkedList";
import { trashContext } from "./trashContext";
import { TrashConfirmDialog } from "./TrashConfirmDialog";
import { TrashResultDialog } from "./TrashResultDialog";
import { useTrashBar } from "./useTrashBar";
import "../ui/floating.css";
import "./cleanup.css";

export { CLEANED_TOAST_MS } from "./useTrashBar";

export function TrashBar() {
  const { t } = useTranslation();
  const { items, totalSize, computing, shown, bar, expanded, moving, error, outcome, toast, dialog: which, actions } = useTrashBar();
  // The first of the floating layers: the others give way to it, and it only
  // to the focused control and to a layer the user has just asked for.
  const aside = useStepAside(bar, "trash-bar");

  let dialog = null;
  if (which === "result" && outcome) {
    dialog = <TrashResultDialog outcome={outcome} onClose={actions.closeResult} />;
  } else if (which === "confirm") {
    dialog = (
      <TrashConfirmDialog
        items={items}
        totalSize={totalSize}
        moving={moving}
        error={error}
        onCancel={actions.cancel}
        onConfirm={actions.confirm}
      />
    );
  } else if (which === "error") {
    dialog = (
      <Dialog labelledBy="trash-error-title" onClose={actions.closeError}>
        <h2 id="trash-error-title" className="trash-dialog-title">
          {t("app.error")}
        </h2>
        <p role="alert" className="trash-text">
          {error}
        </p>
        <div className="trash-dialog-buttons">
          <Button variant="secondary" onClick={actions.closeError}>
            {t("trash.done", { context: trashContext })}
          </Button>
        </div>
      </Dialog>
    );
  }

  return (
    <>
      {shown && (
        <section
          ref={actions.setBar}
          className={`trash-bar floating-card toast-in${aside ? ` ${ASIDE}` : ""}`}
          data-floating="trash-bar"
          aria-label={t("trash.barLabel", { context: trashContext })}
        >
          <div className="trash-bar-row">
            <div className="trash-bar-lead">
              <span className="trash-bar-badge floating-badge" aria-hidden="true">
                <TrashIcon size={16} />
              </span>
              <button
                type="button"
                className="trash-bar-toggle"
                aria-expanded={expanded}
                aria-label={expanded ? t("trash.hideList") : t("trash.showList")}
                onClick={actions.toggleList}
              >
                <span className="trash-bar-figures">
                  <span className="trash-bar-count">{t("trash.count", { count: items.length, context: trashContext })}</span>
                  <span className="trash-bar-size">{t("trash.size", { size: formatBytes(totalSize) })}</span>
                </span>
                <ChevronIcon down={expanded} size={16} />
              </button>
            </div>
            {/* After its toggle for the keyboard and a screen reader; drawn above the row (cleanup.css). */}
            {expanded && <MarkedList items={items} />}
            <div className="trash-bar-actions">
              <Button variant="secondary" disabled={moving} onClick={actions.clearMarks}>
                {t("trash.clear")}
              </Button>
              <Button variant="danger" disabled={computing || moving} onClick={actions.startMove}>
                <TrashIcon size={14} />
                {moving ? t("trash.moving", { context: trashContext }) : t("trash.moveButton", { context: trashContext })}
              </Button>
            </div>
          </div>
        </section>
      )}
      {dialog}
      {toast && <CleanedToast key={toast.id} bytes={toast.bytes} />}
      <CleanedAnnouncement toast={toast} />
    </>
  );
}
