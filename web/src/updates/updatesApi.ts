// The update card's access to the back end's self-updater.
import { updateCheckHook } from "../api/testHooks";
import { listen } from "../shell/event";
import { Channel, invoke } from "../shell/ipc";
import { isBrowserMode } from "../ui/platform";

/** The reply of update_check, tagged by "status". */
export type UpdateCheck =
  | { status: "up_to_date"; current: string }
  | { status: "available"; version: string; current: string; dismissed: boolean; in_place: boolean }
  | { status: "not_due" }
  | { status: "disabled" };

/** One progress message of a download; "total" is null or 0 when the size is unknown. */
export interface UpdateProgress {
  downloaded: number;
  total?: number | null;
}

export const checkForUpdatesEvent = "check-for-updates";

export const updatesApi = {
  check(manual: boolean): Promise<UpdateCheck> {
    if (isBrowserMode) return Promise.resolve((updateCheckHook() as UpdateCheck | undefined) ?? { status: "disabled" });
    return invoke<UpdateCheck>("update_check", { manual });
  },

  dismiss(version: string): Promise<void> {
    return invoke<void>("update_dismiss", { version });
  },

  /** Settles when the download and the installation have finished or failed. */
  async download(onProgress: (progress: UpdateProgress) => void): Promise<void> {
    const channel = new Channel<UpdateProgress>(onProgress);
    try {
      await invoke<void>("update_download", { onProgress: channel });
    } finally {
      // Messages arriving after the answer describe nothing the card shows.
      channel.close();
    }
  },

  restart(): Promise<void> {
    return invoke<void>("update_restart");
  },

  /** Runs `handler` for every menu request to check; answers the function that stops listening. */
  async onMenuCheck(handler: () => void): Promise<() => void> {
    if (isBrowserMode) return () => {};
    return listen<unknown>(checkForUpdatesEvent, () => handler());
  },
};

/** Whole percent of a download, or null while the total size is unknown. */
export function downloadPercent({ downloaded, total }: UpdateProgress): number | null {
  if (!total || total <= 0) return null;
  return Math.min(100, Math.floor((downloaded * 100) / total));
}
