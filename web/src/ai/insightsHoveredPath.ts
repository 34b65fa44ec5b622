import { atom } from "recoil";

/** The full path of the item under the pointer in an explanation or suggestion. */
export const insightsHoveredPath = atom<string | null>({ key: "insightsHoveredPath", default: null });
