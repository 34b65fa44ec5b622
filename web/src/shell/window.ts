// The calling window.
import { invoke } from "./ipc";

export type ProgressStatus = "none" | "normal" | "indeterminate" | "paused" | "error";

export interface ProgressBarState {
  status?: ProgressStatus;
  /** Whole percent, 0 to 100. */
  progress?: number;
}

export const currentWindow = {
  isFocused(): Promise<boolean> {
    return invoke<boolean>("plugin:window|is_focused");
  },
  hide(): Promise<void> {
    return invoke<void>("plugin:window|hide");
  },
  setProgressBar(value: ProgressBarState): Promise<void> {
    return invoke<void>("plugin:window|set_progress_bar", { value });
  },
};
