import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { Confetti } from "../ui/Confetti";
import { formatBytes } from "../ui/formatBytes";
import { CheckIcon } from "./icons";
import { trashContext } from "./trashContext";

/** "Nice! … moved to Trash" with a burst, at the top of the window. */
export function CleanedToast({ bytes }: { bytes: number }) {
  const { t } = useTranslation();
  return createPortal(
    <div className="cleaned-toast toast-in" role="status">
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
