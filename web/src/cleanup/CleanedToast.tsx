import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { Confetti } from "../ui/Confetti";
import { FLOATING_LAYERS } from "../ui/floatingLayers";
import { formatBytes } from "../ui/formatBytes";
import { CheckIcon } from "./icons";
import { trashContext } from "./trashContext";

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

/** "Nice! … moved to Trash" with a burst, at the top of the window. */
export function CleanedToast({ bytes }: { bytes: number }) {
  const { t } = useTranslation();
  const [toast, setToast] = useState<HTMLDivElement | null>(null);
  const yielding = useYielding(toast);
  return createPortal(
    <div ref={setToast} className={yielding ? "cleaned-toast toast-in cleaned-toast-yield" : "cleaned-toast toast-in"} role="status">
      <span className="cleaned-toast-badge floating-badge pop">
        <CheckIcon size={18} />
        <Confetti />
      </span>
      <span className="cleaned-toast-text">
        {t("toast.cleanedUp", { size: formatBytes(bytes), context: trashContext })}
      </span>
    </div>,
    document.body,
  );
}
