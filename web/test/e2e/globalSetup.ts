import type { TestProject } from "vitest/node";
import { preparePage } from "./buildPage";
import { pageDir } from "./paths";

// One build of the test page, shared by every test file of the run and by
// later runs while its sources stay the same. Under CTest each file is a run
// of its own beside the others: QUILLMERE_E2E_PAGE_BUILT says the page was
// built for them (web_e2e_page), so none of them builds it again.
export default async function setup(project: TestProject): Promise<void> {
  await preparePage({ build: process.env.QUILLMERE_E2E_PAGE_BUILT !== "1" });
  project.provide("pageDir", pageDir);
}

declare module "vitest" {
  export interface ProvidedContext {
    pageDir: string;
  }
}
