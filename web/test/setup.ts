import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";

// findBy/waitFor give up after one second by default; on a loaded test
// machine a render can take longer than that without anything being wrong.
configure({ asyncUtilTimeout: 5000 });
