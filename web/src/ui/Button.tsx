import type { MouseEvent, ReactNode } from "react";

export type ButtonVariant = "secondary" | "cancel" | "danger" | "primary" | "none";

export interface ButtonProps {
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  children?: ReactNode;
  className?: string;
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
  return (
    <button
      type="button"
      className={["btn", `btn-${variant}`, className].filter(Boolean).join(" ")}
      disabled={disabled}
      autoFocus={autoFocus}
      title={title}
      onClick={(e) => {
        e.preventDefault();
        onClick?.(e);
      }}
    >
      {children}
    </button>
  );
}
