import type { MouseEvent, ReactNode } from "react";
import { useBusyButton } from "./useBusyButton";

export type ButtonVariant = "secondary" | "cancel" | "danger" | "primary" | "none";

export interface ButtonProps {
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  children?: ReactNode;
  className?: string;
  /** Unavailable; while it holds focus it keeps it and ignores presses. */
  disabled?: boolean;
  autoFocus?: boolean;
  variant?: ButtonVariant;
  title?: string;
}

/** A button whose handler never submits a form or follows a link. */
export function Button({
  onClick,
  children,
  className,
  disabled,
  autoFocus,
  variant = "secondary",
  title,
}: ButtonProps) {
  const busy = useBusyButton(disabled, onClick);
  return (
    <button
      type="button"
      className={["btn", `btn-${variant}`, className].filter(Boolean).join(" ")}
      {...busy}
      autoFocus={autoFocus}
      title={title}
      onClick={(e) => {
        e.preventDefault();
        busy.onClick(e);
      }}
    >
      {children}
    </button>
  );
}
