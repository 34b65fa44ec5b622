import { useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { Confetti } from "../ui/Confetti";
import { ASIDE, useStepAside } from "../ui/floatingLayers";
import { formatBytes } from "../ui/formatBytes";
import { CheckIcon } from "./icons";
import { trashContext } from "./trashContext";
import type { CleanedToastState } from "./useTrashBar";

function useCleanedText(bytes: number): string {
  const { t } = useTranslation();
  return t("toast.cleanedUp", { size: formatBytes(bytes), context: trashContext });
}

/**
 * "Nice! … moved to Trash" with a burst, at the top of the window. Drawn
 * only: what it says is announced by `CleanedAnnouncement`, which stays in
 * the accessibility tree while the toast steps aside.
 */
export function CleanedToast({ bytes }: { bytes: number }) {
  const text = useCleanedText(bytes);
  const [toast, setToast] = useState<HTMLDivElement | null>(null);
  // Its place is the top of the window, where the breadcrumb and, in a
  // narrow window, the update card and the sidebar's first controls are:
  // what the user just did comes before the cards that can wait.
  const aside = useStepAside(toast, "cleaned-toast");
  return createPortal(
    <div ref={setToast} className={`cleaned-toast toast-in${aside ? ` ${ASIDE}` : ""}`} data-floating="cleaned-toast" aria-hidden="true">
      <span className="cleaned-toast-badge floating-badge pop">
        <CheckIcon size={18} />
        <Confetti />
      </span>
      <span className="cleaned-toast-text">{text}</span>
    </div>,
    document.body,
  );
}

function Announced({ bytes }: { bytes: number }) {
  return <span>{useCleanedText(bytes)}</span>;
}

/**
 * The outcome of a move for a screen reader, as long as the toast lasts. The
 * live region is there before any move, so that the words arriving in it
 * are read; each move's words are a new node, so that two moves of the
 * same size are both read. Beside the page's root, which a dialog makes
 * inert.
 */
export function CleanedAnnouncement({ toast }: { toast: CleanedToastState | null }) {
  return createPortal(
    <div className="sr-only" role="status">
      {toast && <Announced key={toast.id} bytes={toast.bytes} />}
    </div>,
    document.body,
  );
}
