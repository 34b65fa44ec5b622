// The start screen: pick a volume or any folder, then start its scan.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilCallback, useRecoilState, useRecoilValue } from "recoil";
import { AnalyticsClient } from "../analytics";
import { backendApi } from "../api";
import type { Volume } from "../api";
import { pickFolderHook } from "../api/testHooks";
import { isSameOrInside, processedTreeSelector } from "../core/store";
import { dialog, getVersion } from "../shell";
import { BrandLogo, Button, HeroArt, Spinner, formatBytes } from "../ui";
import { errorText } from "../ui/errorText";
import { defaultScanRoot, isMac, pathSeparator } from "../platform";
import { configuringErrorState, configuringState, pathState, savingConfigState } from "../core/store/startState";
import { DiskStackIcon, PlugIcon, PlusIcon, TargetOption } from "./TargetOption";
import { translateBackendError } from "./translateBackendError";
import { useStartScan } from "./useStartScan";
import { withTimeout } from "./withTimeout";
import "./StartScreen.css";
import { isolateName, isolatePath } from "../ui/bidi";

/** Limit for every back-end call the screen makes when it opens. */
export const START_CALL_LIMIT_MS = 6_000;

// Folders a sandboxed build holds a saved grant for; restored once per page,
// however often the screen mounts.
let rememberedFolders: Set<string> | null = null;
let restoring: Promise<void> | null = null;
// The folder to resume, handed to the first mount still alive to take it.
let resumePending: string | null = null;

function restoreRememberedOnce(): Promise<void> {
  if (restoring === null) {
    rememberedFolders = new Set();
    restoring = withTimeout(backendApi.savedAccessRestore(), START_CALL_LIMIT_MS).then(
      (restored) => {
        rememberedFolders = new Set(restored.paths);
        resumePending = restored.last;
      },
      () => {
        // Nothing restored: every folder goes through the dialog.
      },
    );
  }
  return restoring;
}

/** Forgets the remembered folders, as a new page would. */
export function forgetRememberedFolders(): void {
  rememberedFolders = null;
  restoring = null;
  resumePending = null;
}

export function isRemembered(path: string, folders: Iterable<string>): boolean {
  for (const folder of folders) {
    // A folder written with a closing backslash (a drive root) is its own prefix.
    if (isSameOrInside(path, folder, folder.endsWith("\\") ? "\\" : "/")) return true;
  }
  return false;
}

/** Mounted under /media, /run/media or /mnt. */
export function isExternalVolume(path: string): boolean {
  const sep = pathSeparator;
  return ["media", "run" + sep + "media", "mnt"].some((dir) => path.startsWith(sep + dir + sep));
}

async function listVolumes(): Promise<Volume[]> {
  for (let attempt = 1; attempt <= 2; attempt += 1) {
    try {
      return await withTimeout(backendApi.volumesList(), START_CALL_LIMIT_MS);
    } catch (e) {
      console.warn("listing the drives failed", e);
    }
  }
  return [];
}

async function askSandboxed(): Promise<boolean> {
  for (let attempt = 1; attempt <= 3; attempt += 1) {
    try {
      return await withTimeout(backendApi.isSandboxed(), START_CALL_LIMIT_MS);
    } catch (e) {
      console.warn("asking whether the app is sandboxed failed", e);
    }
  }
  return isMac;
}

interface Target extends Volume {
  /** The single entry offered when no volume could be listed. */
  wholeDisk?: boolean;
}

export interface StartScreenProps {
  /** A scan has been started. */
  onConfigured: () => void;
}

export function StartScreen({ onConfigured }: StartScreenProps) {
  const { t } = useTranslation();
  const [path, setPath] = useRecoilState(pathState);
  const saving = useRecoilValue(savingConfigState);
  const startError = useRecoilValue(configuringErrorState);
  const loaded = useRecoilValue(processedTreeSelector) !== null;
  const startScan = useStartScan();

  const [version, setVersion] = useState("");
  const [volumes, setVolumes] = useState<Volume[] | null>(null);
  const [sandboxed, setSandboxed] = useState<boolean | null>(null);
  const [remembered, setRemembered] = useState<ReadonlySet<string>>(() => new Set(rememberedFolders ?? []));
  const [pickerError, setPickerError] = useState<string | null>(null);

  const onConfiguredRef = useRef(onConfigured);
  onConfiguredRef.current = onConfigured;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const targets: Target[] =
    volumes === null
      ? []
      : volumes.length > 0
        ? volumes
        : [{ name: t("app.targetWholeDisk"), path: defaultScanRoot, total_bytes: null, free_bytes: null, wholeDisk: true }];
  const isListed = (p: string) => targets.some((v) => v.path === p);

  const start = useCallback(
    async (root: string) => {
      setPath(root);
      try {
        await startScan(root);
      } catch {
        return; // the error text is in configuringErrorState
      }
      onConfiguredRef.current();
    },
    [setPath, startScan],
  );

  const remember = useCallback(async (folder: string) => {
    try {
      await backendApi.savedAccessSave(folder);
      rememberedFolders = new Set(rememberedFolders ?? []).add(folder);
      if (mounted.current) setRemembered(new Set(rememberedFolders));
    } catch (e) {
      console.warn("couldn't remember folder access", e);
    }
  }, []);

  useEffect(() => {
    let live = true;
    getVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    void listVolumes().then((list) => live && setVolumes(list));
    void (async () => {
      const answer = await askSandboxed();
      if (answer) {
        await restoreRememberedOnce();
        if (!live) return;
        setRemembered(new Set(rememberedFolders ?? []));
        const resume = resumePending;
        resumePending = null;
        if (resume) void start(resume);
      }
      if (live) setSandboxed(answer);
    })();
    return () => {
      live = false;
    };
    // Runs once per mount; start only reads the store when called.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  /** The chosen folder, or null when cancelled or the picker failed. */
  const pickFolder = async (defaultPath: string): Promise<string | null> => {
    setPickerError(null);
    try {
      const hook = pickFolderHook();
      const picked = hook ? await hook(defaultPath) : await dialog.open({ directory: true, defaultPath });
      return picked ? picked : null;
    } catch (e) {
      if (mounted.current) setPickerError(errorText(e));
      return null;
    }
  };

  const chooseVolume = (volume: Target) => {
    AnalyticsClient.track("action_clicked", { screen: "start", action: "select_volume", target_kind: "volume" });
    setPath(volume.path);
  };

  const chooseFolder = async () => {
    AnalyticsClient.track("action_clicked", { screen: "start", action: "choose_folder", target_kind: "folder" });
    const picked = await pickFolder(path || defaultScanRoot);
    if (picked === null) return;
    if (sandboxed) await remember(picked);
    setPath(picked);
  };

  const startChosen = useRecoilCallback(
    ({ snapshot }) =>
      async () => {
        const root = snapshot.getLoadable(pathState).getValue();
        if (!root || snapshot.getLoadable(savingConfigState).getValue()) return;
        AnalyticsClient.track("action_clicked", {
          screen: "start",
          action: "start_scan",
          target_kind: isListed(root) ? "volume" : "folder",
        });
        if (!sandboxed) {
          await start(root);
        } else if (isRemembered(root, remembered)) {
          await remember(root);
          await start(root);
        } else {
          const picked = await pickFolder(root);
          if (picked === null) return;
          await remember(picked);
          await start(picked);
        }
      },
    [sandboxed, remembered, targets, start, remember],
  );

  const returnToResults = useRecoilCallback(
    ({ snapshot, set }) =>
      () => {
        const tree = snapshot.getLoadable(processedTreeSelector).getValue();
        if (tree === null) return;
        set(configuringState, false);
        set(pathState, tree.tree.fullPath);
      },
    [],
  );

  const keys = useRef({ startChosen, returnToResults });
  keys.current = { startChosen, returnToResults };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing) return;
      if (e.key === "Escape") {
        keys.current.returnToResults();
      } else if (e.key === "Enter") {
        // A focused control acts on Enter itself; the window-wide start
        // must not fire a second time on top of it.
        const target = e.target as Element | null;
        if (target?.closest?.("button, a, input, select, textarea")) return;
        void keys.current.startChosen();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const ready = volumes !== null && sandboxed !== null;
  const chosenListed = path !== "" && isListed(path);
  const otherChosen = path !== "" && !chosenListed;
  const needsConfirm = sandboxed === true && path !== "" && !isRemembered(path, remembered);
  const chosenTarget = targets.find((v) => v.path === path);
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
    <div className="start-screen bg-bg" tabIndex={-1}>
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
