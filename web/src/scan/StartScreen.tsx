// The start screen: pick a volume or any folder, then start its scan.
import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
// Each from its own module: the collection also holds the chart's helpers,
// which the start screen's script need not carry.
import { BrandLogo } from "../ui/BrandLogo";
import { Button } from "../ui/Button";
import { formatBytes } from "../ui/formatBytes";
import { HeroArt } from "../ui/HeroArt";
import { Spinner } from "../ui/Spinner";
import { defaultScanRoot } from "../platform";
import { DiskStackIcon, PlugIcon, PlusIcon, TargetOption } from "./TargetOption";
import { translateBackendError } from "./translateBackendError";
import { isExternalVolume, useStartScreen } from "./useStartScreen";
import type { Target } from "./useStartScreen";
import "./StartScreen.css";
import { isolateName, isolatePath } from "../ui/bidi";

export { forgetRememberedFolders, isRemembered } from "./savedAccess";
export { START_CALL_LIMIT_MS, isExternalVolume } from "./useStartScreen";

export interface StartScreenProps {
  /** A scan has been started. */
  onConfigured: () => void;
}

/** Scrolls the control focused inside `screen` into view, if it is not. */
function keepFocusedInView(screen: HTMLElement | null): void {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && focused !== screen && screen?.contains(focused)) {
    focused.scrollIntoView({ block: "nearest", inline: "nearest" });
  }
}

export function StartScreen({ onConfigured }: StartScreenProps) {
  const { t } = useTranslation();
  const screen = useRef<HTMLDivElement>(null);
  const {
    path,
    saving,
    startError,
    loaded,
    version,
    targets,
    pickerError,
    ready,
    otherChosen,
    needsConfirm,
    chosenTarget,
    actions: { chooseVolume, chooseFolder, startChosen, returnToResults },
  } = useStartScreen(onConfigured, screen);
  // The list of targets comes in after the screen shows, and the notes
  // below it come and go: a control focused meanwhile (Scan, pressed before
  // the list) is pushed along and is kept in view. So it is when the window
  // changes size (narrowed or zoomed, the controls move down): at its resize
  // event, before the frame's callbacks and its drawing, and again once a
  // change of the screen's own size is laid out.
  useLayoutEffect(() => keepFocusedInView(screen.current), [ready, targets, pickerError, startError, saving, needsConfirm]);
  useLayoutEffect(() => {
    const el = screen.current;
    if (!el) return;
    const keep = () => keepFocusedInView(el);
    window.addEventListener("resize", keep);
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(keep);
    sizes?.observe(el);
    return () => {
      window.removeEventListener("resize", keep);
      sizes?.disconnect();
    };
  }, []);
  // A listed target has a name; any other folder is shown by its path.
  const chosenName = chosenTarget ? isolateName(chosenTarget.name) : isolatePath(path);

  const volumeHint = (v: Target) => {
    if (v.free_bytes !== null && v.total_bytes !== null) {
      return { hint: t("start.freeOf", { free: formatBytes(v.free_bytes), total: formatBytes(v.total_bytes) }), isPath: false };
    }
    if (v.path === defaultScanRoot && v.wholeDisk) return { hint: t("app.targetWholeDiskHint"), isPath: false };
    return { hint: v.path, isPath: true };
  };

  return (
    <div ref={screen} className="start-screen bg-bg" tabIndex={-1}>
      <HeroArt />
      <header className="start-header">
        <BrandLogo size={28} />
        <span className="start-title">{t("app.title")}</span>
        {version && (
          <span className="start-version">{t("app.version", { version })}</span>
        )}
      </header>
      <div className="start-body">
        <div className="start-hero">
          <h1>{t("app.heroTitle")}</h1>
          <p>{t("app.heroSubtitle")}</p>
        </div>
        <div className="start-panel">
          <div className="start-label" id="start-target-label">
            {t("app.scanTarget")}
          </div>
          {!ready ? (
            <Spinner />
          ) : (
            <div className="start-targets" role="group" aria-labelledby="start-target-label">
              {targets.map((v) => {
                const external = isExternalVolume(v.path);
                const { hint, isPath } = volumeHint(v);
                return (
                  <TargetOption
                    key={v.path}
                    icon={external ? <PlugIcon /> : <DiskStackIcon />}
                    iconLabel={t(external ? "start.externalDrive" : "start.systemDisk")}
                    name={v.name}
                    hint={hint}
                    hintIsPath={isPath}
                    selected={v.path === path}
                    onClick={() => chooseVolume(v)}
                  />
                );
              })}
              <TargetOption
                icon={<PlusIcon />}
                iconLabel={t("app.targetOther")}
                name={t("app.targetOther")}
                hint={otherChosen ? path : t("app.targetOtherHint")}
                hintIsPath={otherChosen}
                selected={otherChosen}
                onClick={() => void chooseFolder()}
              />
            </div>
          )}
          {pickerError !== null && (
            <p className="start-error" role="alert">
              {t("app.labelled", { label: t("start.pickerError"), text: pickerError })}
            </p>
          )}
          {startError !== null && (
            <p className="start-error" role="alert">
              {t("app.labelled", { label: t("app.error"), text: translateBackendError(startError, t) })}
            </p>
          )}
          <div className="start-actions">
            <Button variant="primary" disabled={!path || saving} onClick={() => void startChosen()}>
              {t("app.analyze")}
            </Button>
            {loaded && (
              <Button variant="cancel" onClick={returnToResults}>
                {t("app.cancel")}
              </Button>
            )}
            {saving && <Spinner text={t("app.savingConfig")} />}
          </div>
          {needsConfirm && <p className="start-hint">{t("start.appStoreHint", { name: chosenName })}</p>}
        </div>
      </div>
    </div>
  );
}
