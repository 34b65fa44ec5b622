import { invoke } from "./ipc";

/** The application's version as the shell reports it ("1.0.2"). */
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function getName(): Promise<string> {
  return invoke<string>("plugin:app|name");
}
