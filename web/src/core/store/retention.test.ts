// A poll replaces the tree every second during a scan: nothing the page
// computed from an older tree may stay cached once a newer one is shown,
// or every poll's snapshot, processed tree and layout stay in memory.
import { cleanup } from "@testing-library/react";
import type { RecoilValue } from "recoil";
import { afterEach, expect, it } from "vitest";
import { seededRandom } from "../../../test/mock/random";
import { randomSnapshot } from "../layout/testTrees";
import { markedAtom, maxRadiusPixelsAtom, rootAtom, stackAtom } from "./atoms";
import {
  currentNodeSelector,
  currentSvgTreeSelector,
  markedItemsSelector,
  processedTreeSelector,
} from "./selectors";
import { renderInStore } from "./testStore";

afterEach(cleanup);

it("values computed from a superseded tree are not kept", () => {
  const { store } = renderInStore(() => null, [[maxRadiusPixelsAtom, 300]]);
  const reads: Array<[string, RecoilValue<unknown>]> = [
    ["processed tree", processedTreeSelector],
    ["current node", currentNodeSelector],
    ["marked items", markedItemsSelector],
    ["layout", currentSvgTreeSelector],
  ];
  const readAll = () => reads.map(([, value]) => store.get(value));

  // Every answer is a new object, as every poll parses a new one.
  const first = randomSnapshot(seededRandom(1), 500);
  store.set(rootAtom, first);
  // Zoomed into a folder, with a file marked.
  const nodes = [...store.get(processedTreeSelector)!.nodesByKey.values()];
  store.set(stackAtom, [nodes.find((n) => n.parent !== null && n.children.length > 1)!.fullPath]);
  store.set(markedAtom, [nodes.find((n) => n.is_file)!.fullPath]);
  const before = readAll();
  // Each read finds something, or identity below would prove nothing.
  const empty = reads.filter((_, i) => before[i] === null || (Array.isArray(before[i]) && before[i].length === 0));
  expect(empty.map(([name]) => name)).toEqual([]);
  store.set(rootAtom, randomSnapshot(seededRandom(2), 500));
  readAll();

  // Shown again, the first tree is computed afresh: nothing of it was held.
  store.set(rootAtom, first);
  const again = readAll();
  // Compared by identity only: printing two whole trees would take long.
  const kept = reads.filter((_, i) => again[i] === before[i]).map(([name]) => name);
  expect(kept).toEqual([]);
});
