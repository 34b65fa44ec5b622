import type { MouseEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { isBrowserMode } from "../ui/platform";
import { ChevronIcon, OutwardIcon } from "./icons";

export interface SettingsActionProps {
  label: string;
  icon: ReactNode;
  /** null or empty: the row is a button that calls onClick. */
  address: string | null;
  onClick: () => void;
  pending?: boolean;
}

/**
 * One row of the application's links. A row with an address is a real link;
 * inside the shell its click opens the address with the desktop's handler
 * instead of navigating the web view.
 */
export function SettingsAction({ label, icon, address, onClick, pending = false }: SettingsActionProps) {
  const { t } = useTranslation();
  const hasAddress = address !== null && address !== "";
  const content = (
    <>
      <span className="settings-label">
        {icon}
        <span>{label}</span>
      </span>
      {pending ? (
        <span className="settings-pending">{t("settings.todo")}</span>
      ) : hasAddress ? (
        <OutwardIcon />
      ) : (
        <span className="settings-chevron">
          <ChevronIcon />
        </span>
      )}
    </>
  );

  if (hasAddress) {
    const onLinkClick = isBrowserMode
      ? undefined
      : (e: MouseEvent<HTMLAnchorElement>) => {
          e.preventDefault();
          onClick();
        };
    return (
      <a className="settings-action" href={address} target="_blank" rel="noopener noreferrer" onClick={onLinkClick}>
        {content}
      </a>
    );
  }
  return (
    <button type="button" className="settings-action" disabled={pending} onClick={onClick}>
      {content}
    </button>
  );
}
