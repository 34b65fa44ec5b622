import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { displayed, wrapTab } from "./focusable";
import { rememberFocus, restoreFocus, type FocusMark } from "./focusOwner";

export interface DialogProps {
  labelledBy: string;
  /** The id of the text that says what the dialog is about, read with its title as it opens. */
  describedBy?: string;
  onClose: () => void;
  children?: ReactNode;
}

// Open dialogs are counted across the page: the first to open makes the root
// inert (remembering whether it already was), the last to close lifts it.
let openDialogs = 0;
let rootWasInert = false;

function holdRootInert(): void {
  const root = document.getElementById("root");
  if (openDialogs === 0) {
    rootWasInert = root?.hasAttribute("inert") ?? false;
    root?.setAttribute("inert", "");
  }
  openDialogs++;
}

function releaseRootInert(): void {
  openDialogs = Math.max(0, openDialogs - 1);
  if (openDialogs === 0 && !rootWasInert) {
    document.getElementById("root")?.removeAttribute("inert");
  }
}

// Where the dialog that closed last sent focus. A dialog that replaces another
// in the same update opens after that one has gone, together with whatever had
// focus inside it, so it takes over this control to return to; kept only until
// the update is over.
let handedOn: FocusMark | null = null;

function returnTarget(before: Element | null): FocusMark | null {
  return rememberFocus(before) ?? handedOn;
}

/** A modal dialog drawn over the whole window. */
export function Dialog({ labelledBy, describedBy, onClose, children }: DialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  // Read while rendering: a child's autoFocus runs before this dialog's own
  // effects, so an effect would record that child instead of the opener.
  const [before] = useState(() => document.activeElement);

  useLayoutEffect(() => {
    const returnTo = returnTarget(before);
    holdRootInert();
    return () => {
      releaseRootInert();
      // Through the focus owner: the opener may have gone with the dialog's
      // action (a moved or hidden row), and what took its place takes focus.
      restoreFocus(returnTo);
      handedOn = returnTo;
      queueMicrotask(() => {
        handedOn = null;
      });
    };
  }, [before]);

  useEffect(() => {
    const p = panel.current;
    if (!p || p.contains(document.activeElement)) return;
    // A button that is not displayed cannot take focus.
    const first = [...p.querySelectorAll<HTMLButtonElement>("button:not([disabled])")].find((b) => displayed(b, p));
    (first ?? p).focus();
  }, [labelledBy]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const p = panel.current;
    if (!p) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    wrapTab(e, p);
  };

  return createPortal(
    <div
      className="dialog-overlay"
      // A press on the overlay would drop focus on the page, and a dialog
      // that stays open (busy with its action) would hold nothing.
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) e.preventDefault();
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        className="dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
