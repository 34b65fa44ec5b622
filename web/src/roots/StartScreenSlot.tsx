import { useTranslation } from "react-i18next";
import { BrandLogo } from "../ui/BrandLogo";
import { HeroArt } from "../ui/HeroArt";

/**
 * Stands where the start screen goes until it lands: the brand over the
 * hero art, covering the window as the start screen will.
 */
export function StartScreenSlot(_props: { onConfigured: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="start-slot bg-bg">
      <HeroArt />
      <div className="start-slot-brand">
        <BrandLogo size={48} />
        <h1>{t("app.heroTitle")}</h1>
        <p className="text-muted">{t("app.heroSubtitle")}</p>
      </div>
    </div>
  );
}
