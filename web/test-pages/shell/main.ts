// Test page of the native GUI tests: exposes the page-side shell helpers so
// the tests can drive them against the real shell.
import * as shell from "../../src/shell";

declare global {
  interface Window {
    shellApi: typeof shell;
  }
}

window.shellApi = shell;
