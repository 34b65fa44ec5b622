// The start screen's logic: what it loads when it opens, the chosen target,
// and the actions that pick a folder and start its scan.
import { type RefObject, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilCallback, useRecoilState, useRecoilValue } from "recoil";
import { AnalyticsClient } from "../analytics";
import { nativeUi } from "../api";
import type { Volume } from "../api";
import { type EarlyRead, useSandboxed } from "../core/backend";
import { rootAtom } from "../core/store/atoms";
import { configuringErrorState, configuringState, pathState, savingConfigState } from "../core/store/startState";
import { errorText } from "../ui/errorText";
import { defaultScanRoot, isMac, pathSeparator } from "../platform";
import { isRemembered, savedAccess } from "./savedAccess";
import { versionRead, volumesRead } from "./startReads";
import { guardKeysUntilSeen } from "./guardKeysUntilSeen";
import { useStartScan } from "./useStartScan";

export { START_CALL_LIMIT_MS } from "./startReads";

export interface Target extends Volume {
  /** The single entry offered when no volume could be listed. */
  wholeDisk?: boolean;
}

/** Mounted under /media, /run/media or /mnt. */
export function isExternalVolume(path: string): boolean {
  const sep = pathSeparator;
  return ["media", "run" + sep + "media", "mnt"].some((dir) => path.startsWith(sep + dir + sep));
}

/**
 * The value of `read` for a screen: an early answer that has come is there
 * from the first render; otherwise null until the read answers (or `failed`
 * when it fails).
 */
function useRead<T>(read: EarlyRead<T>, failed: T | null = null): T | null {
  const [value, setValue] = useState<T | null>(() => read.peek() ?? null);
  useEffect(() => {
    let live = true;
    const asked = read.take();
    if (asked.answer) setValue(asked.answer.value);
    else
      asked.promise.then(
        (v) => live && setValue(v),
        () => live && setValue(failed),
      );
    return () => {
      live = false;
    };
  }, [read, failed]);
  return value;
}

/** The application's version, "" until known. */
function useAppVersion(): string {
  return useRead(versionRead, "") ?? "";
}

/** The volumes to offer, null while they are being listed. */
function useVolumes(): Volume[] | null {
  return useRead(volumesRead);
}

/**
 * In a sandboxed build: the folders with a saved grant, restored before the
 * screen counts as sandboxed, and the last folder handed to `resume`.
 * `sandboxed` is null until both are known.
 */
function useSavedAccess(resume: (root: string) => void) {
  const answer = useSandboxed(isMac);
  const [remembered, setRemembered] = useState<ReadonlySet<string>>(() => savedAccess.folders);
  const [restored, setRestored] = useState(false);
  const resumeRef = useRef(resume);
  resumeRef.current = resume;

  useEffect(() => {
    if (answer !== true) return;
    let live = true;
    void savedAccess.restoreOnce().then(() => {
      if (!live) return;
      setRemembered(savedAccess.folders);
      const last = savedAccess.takeResume();
      if (last) resumeRef.current(last);
      setRestored(true);
    });
    return () => {
      live = false;
    };
  }, [answer]);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const remember = useCallback(async (folder: string) => {
    if ((await savedAccess.remember(folder)) && mounted.current) setRemembered(savedAccess.folders);
  }, []);

  const sandboxed = answer === true && !restored ? null : answer;
  return { sandboxed, remembered, remember };
}

/** `screen`: the screen's element, where its keys land. */
export function useStartScreen(onConfigured: () => void, screen: RefObject<HTMLElement>) {
  const { t } = useTranslation();
  const [path, setPath] = useRecoilState(pathState);
  const saving = useRecoilValue(savingConfigState);
  const startError = useRecoilValue(configuringErrorState);
  const loaded = useRecoilValue(rootAtom) !== null;
  const startScan = useStartScan();
  const version = useAppVersion();
  const volumes = useVolumes();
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
  const { sandboxed, remembered, remember } = useSavedAccess((root) => void start(root));

  const targets: Target[] =
    volumes === null
      ? []
      : volumes.length > 0
        ? volumes
        : [{ name: t("app.targetWholeDisk"), path: defaultScanRoot, total_bytes: null, free_bytes: null, wholeDisk: true }];
  const isListed = (p: string) => targets.some((v) => v.path === p);

  /** The chosen folder, or null when cancelled or the picker failed. */
  const pickFolder = async (defaultPath: string): Promise<string | null> => {
    setPickerError(null);
    try {
      return await nativeUi.pickFolder(defaultPath);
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
        // The processed tree's root path is the snapshot's root name.
        const root = snapshot.getLoadable(rootAtom).getValue();
        if (root === null) return;
        set(configuringState, false);
        set(pathState, root.name);
      },
    [],
  );

  const keys = useRef({ startChosen, returnToResults });
  keys.current = { startChosen, returnToResults };
  useEffect(() => {
    // Every way onto the screen (the first start, New scan, Back to start, a
    // failed restore) mounts it afresh, so its keys count from here.
    const keysSeen = guardKeysUntilSeen(() => screen.current);
    const onKey = (e: KeyboardEvent) => {
      if (keysSeen.early(e) || e.repeat || e.defaultPrevented || e.isComposing) return;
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
    return () => {
      keysSeen.stop();
      window.removeEventListener("keydown", onKey);
    };
  }, [screen]);

  const chosenListed = path !== "" && isListed(path);
  return {
    path,
    saving,
    startError,
    loaded,
    version,
    targets,
    pickerError,
    ready: volumes !== null && sandboxed !== null,
    otherChosen: path !== "" && !chosenListed,
    needsConfirm: sandboxed === true && path !== "" && !isRemembered(path, remembered),
    chosenTarget: targets.find((v) => v.path === path),
    actions: { chooseVolume, chooseFolder, startChosen, returnToResults },
  };
}

export type StartScreenModel = ReturnType<typeof useStartScreen>;
