// Small helpers of the AI screens.

const guideKeys: Record<string, string> = {
  dockerDisk: "docker",
  archives: "archives",
  simulator: "simulator",
  simulatorDevice: "simulator",
  androidEmulatorData: "android",
};

/** The guide message suffix of a rule, when removing by hand needs one. */
export function guideKeyForRule(rule: string | null | undefined): string | null {
  return (rule && Object.hasOwn(guideKeys, rule) ? guideKeys[rule] : null) ?? null;
}

/** From this size on the trash folder is worth a suggestion row. */
export const trashRowMinBytes = 1024 ** 3;

/** The path is one of the list or lies inside one (containing one does not count). */
export function isWithinAny(path: string, paths: readonly string[]): boolean {
  return paths.some((p) => path === p || path.startsWith(p + "/") || path.startsWith(p + "\\"));
}

/** A path's last name and the folder before it (which keeps its trailing separator). */
export function splitPath(path: string): { name: string; folder: string } {
  const k = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1;
  const name = path.slice(k);
  return { name: name === "" ? path : name, folder: path.slice(0, k) };
}
