import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";

export interface SpinnerProps {
  text?: ReactNode;
  className?: string;
}

/** A turning ring and a text ("Loading…" unless given). */
export function Spinner({ text, className }: SpinnerProps) {
  const { t } = useTranslation();
  return (
    <div className={["spinner", className].filter(Boolean).join(" ")}>
      <span className="spinner-ring animate-spin spin-calm" aria-hidden="true" />
      <span>{text ?? t("app.loading")}</span>
    </div>
  );
}
