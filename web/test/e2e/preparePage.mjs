// Builds the browser suite's test page unless it is fresh: CTest's
// web_e2e_page entry, which the per-file entries wait for.
import { runnerImport } from "vite";

const { module } = await runnerImport(new URL("./buildPage.ts", import.meta.url).pathname);
await module.preparePage();
