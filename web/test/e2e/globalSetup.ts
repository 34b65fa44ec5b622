import type { TestProject } from "vitest/node";
import { buildPage } from "./buildPage";
import { pageDir } from "./paths";

// One build of the test page per run, shared by every test file.
export default async function setup(project: TestProject): Promise<void> {
  await buildPage(pageDir, "e2e");
  project.provide("pageDir", pageDir);
}

declare module "vitest" {
  export interface ProvidedContext {
    pageDir: string;
  }
}
