// Native dialogs.
import { invoke } from "./ipc";

export interface OpenOptions {
  directory?: boolean;
  defaultPath?: string;
  title?: string;
}

/** Answers the chosen path, or null when the user cancelled. */
export function open(options: OpenOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { ...options });
}

export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
}

/** Shows a message and resolves when the user closed it. */
export function message(text: string, options: MessageOptions = {}): Promise<void> {
  return invoke<void>("plugin:dialog|message", { message: text, ...options });
}
