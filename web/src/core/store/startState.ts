// Scan-start state: which root the start screen has chosen and how its
// start went.
import { atom } from "recoil";
import { defaultScanRoot } from "../../platform";

/** The start screen is shown. */
export const configuringState = atom<boolean>({ key: "configuringState", default: true });
/** The chosen scan root; empty means none. */
export const pathState = atom<string>({ key: "pathState", default: defaultScanRoot });
/** A scan start is being sent to the back end. */
export const savingConfigState = atom<boolean>({ key: "savingConfigState", default: false });
/** Error text of the last failed scan start. */
export const configuringErrorState = atom<string | null>({ key: "configuringErrorState", default: null });
/**
 * A scan start command is on its way to the back end. Until it answers, the
 * back end's progress figures still describe the previous scan.
 */
export const scanStartingState = atom<boolean>({ key: "scanStartingState", default: false });
