// Runs the TypeScript mock back end under Node through Vite's module runner.
import { runnerImport } from "vite";

const { module } = await runnerImport(new URL("./cli.ts", import.meta.url).pathname);
await module.main(process.argv.slice(2));
