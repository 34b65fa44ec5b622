// A keyboard user who steps into the toast and closes it, or whose focused
// button goes as the toast changes, is sent back to where they came from:
// the control that had focus before the toast took it (through the focus
// owner, which finds it again when it was redrawn), else the view's landing.
import { useLayoutEffect, useRef, type FocusEvent } from "react";
import { focusLost, rememberFocus, restoreFocus, type FocusMark } from "../../ui/focusOwner";

export interface ToastFocusHandlers {
  onFocus: (e: FocusEvent<HTMLElement>) => void;
  onBlur: (e: FocusEvent<HTMLElement>) => void;
}

const within = (box: HTMLElement, target: EventTarget | null) => target instanceof Node && box.contains(target);

export function useFocusReturn(): ToastFocusHandlers {
  const cameFrom = useRef<FocusMark | null>(null);
  // Whether focus is in the toast; not updated when the focused control is
  // removed, which is when it is read.
  const inside = useRef(false);

  // After every render: any of them may have removed the focused button.
  useLayoutEffect(() => {
    if (!inside.current || !focusLost()) return;
    inside.current = false;
    restoreFocus(cameFrom.current);
  });

  return {
    onFocus: (e) => {
      // Focus coming back with the window (no related target) keeps the origin.
      const from = e.relatedTarget;
      if (!inside.current && from instanceof HTMLElement && !within(e.currentTarget, from)) {
        cameFrom.current = rememberFocus(from);
      }
      inside.current = true;
    },
    onBlur: (e) => {
      if (!within(e.currentTarget, e.relatedTarget)) inside.current = false;
    },
  };
}
