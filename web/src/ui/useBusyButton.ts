// A button that turns unavailable while it holds focus (busy moving, a scan
// running) would lose the focus to the page: the browser takes it away from
// a disabled control. So while focused it only says it is unavailable
// (aria-disabled) and ignores presses; once focus has gone elsewhere it
// becomes disabled proper and leaves the tab order. The same holds for a
// list (a select), whose change handler ignores changes while unavailable.
import { useState, type FocusEvent, type MouseEvent } from "react";

export interface BusyButtonProps<E extends HTMLElement> {
  disabled: boolean;
  "aria-disabled": true | undefined;
  onFocus: (e: FocusEvent<E>) => void;
  onBlur: (e: FocusEvent<E>) => void;
  onClick: (e: MouseEvent<E>) => void;
}

/**
 * Props for a button that is unavailable while `disabled`: spread them on
 * the element in place of its own `disabled` and `onClick`.
 */
export function useBusyButton<E extends HTMLElement = HTMLButtonElement>(
  disabled: boolean | undefined,
  onClick?: (e: MouseEvent<E>) => void,
): BusyButtonProps<E> {
  const [focused, setFocused] = useState(false);
  const unavailable = disabled === true;
  return {
    disabled: unavailable && !focused,
    "aria-disabled": unavailable && focused ? true : undefined,
    onFocus: () => setFocused(true),
    onBlur: (e) => {
      // Focus leaving with the window (a native menu or dialog opened) comes back here.
      if (e.relatedTarget === null && !document.hasFocus()) return;
      setFocused(false);
    },
    onClick: (e) => {
      if (unavailable) e.preventDefault();
      else onClick?.(e);
    },
  };
}
