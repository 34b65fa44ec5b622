import { fileURLToPath } from "node:url";
import { resolve } from "node:path";

/** The web/ folder. */
export const webRoot = fileURLToPath(new URL("../..", import.meta.url));

/**
 * Where a run puts the built pages and screenshots: QUILLMERE_E2E_OUT (the
 * native build sets it inside its build tree), else build/web-e2e of the
 * source tree, never web/dist.
 */
export const outRoot = resolve(process.env.QUILLMERE_E2E_OUT ?? resolve(webRoot, "../build/web-e2e"));
export const pageDir = resolve(outRoot, "page");
export const screenshotDir = resolve(outRoot, "screenshots");
