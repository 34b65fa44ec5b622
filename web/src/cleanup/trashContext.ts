import { isWindows } from "../platform";

/**
 * The message context of every text about the trash: Windows names the
 * Recycle Bin; elsewhere the plain message is used.
 */
export const trashContext: string | undefined = isWindows ? "windows" : undefined;
