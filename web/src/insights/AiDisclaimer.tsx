import { useTranslation } from "react-i18next";
import { InfoIcon } from "./icons";
import { WhatAiSeesLink } from "./WhatAiSeesLink";

/** "AI can make mistakes…" followed by the "What AI sees" link. */
export function AiDisclaimer({ className }: { className: string }) {
  const { t } = useTranslation();
  return (
    <div className={className}>
      <InfoIcon />
      <span>
        {t("ai.disclaimer")} <WhatAiSeesLink />
      </span>
    </div>
  );
}
