import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { Confetti } from "../ui/Confetti";
import { FLOATING_LAYERS } from "../ui/floatingLayers";
import { formatBytes } from "../ui/formatBytes";
import { CheckIcon } from "./icons";
import { trashContext } from "./trashContext";
import type { CleanedToastState } from "./useTrashBar";

const meet = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * Whether the toast must step aside: while its box meets the focused
 * control, or another floating layer (a card over the chart that a short
 * window has pushed up to it, the update card, the explanation panel).
 * Checked every frame of the toast's short life, since the focus, the cards and their places all move.
 */
function useYielding(toast: HTMLElement | null): boolean {
  const [yielding, setYielding] = useState(false);
  useEffect(() => {
    if (!toast) return;
    let frame = 0;
    const check = () => {
      const own = toast.getBoundingClientRect();
      const others = [...document.querySelectorAll(FLOATING_LAYERS)];
      const focused = document.activeElement;
      if (focused && focused !== document.body && !toast.contains(focused)) others.push(focused);
      setYielding(others.some((e) => meet(own, e.getBoundingClientRect())));
      frame = requestAnimationFrame(check);
    };
    check();
    return () => cancelAnimationFrame(frame);
  }, [toast]);
  return yielding;
}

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
  const yielding = useYielding(toast);
  return createPortal(
    <div ref={setToast} className={yielding ? "cleaned-toast toast-in cleaned-toast-yield" : "cleaned-toast toast-in"} aria-hidden="true">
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
