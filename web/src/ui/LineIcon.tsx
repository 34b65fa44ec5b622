// The frame of every small line icon: drawn in the current text colour and
// hidden from assistive technology (the control around it carries the name).
import type { ReactNode } from "react";

export interface LineIconProps {
  size?: number;
  className?: string;
  /** The side of the square the paths are drawn in. */
  box?: number;
  strokeWidth?: number;
  children: ReactNode;
}

export function LineIcon({ size = 16, className, box = 24, strokeWidth = 2, children }: LineIconProps) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox={`0 0 ${box} ${box}`}
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}
