import { atom, selector } from "recoil";
import { insightsHoveredPath } from "../../ai";
import { i18n } from "../../i18n";
import { buildProcessedTree, sunburstLayout } from "../layout";
import type { ProcessedNode, ProcessedTree, SunburstArc } from "../layout";
import { hoveredPathAtom, ignoredAtom, markedAtom, maxRadiusPixelsAtom, rootAtom, rowHoveredPathAtom, stackAtom } from "./atoms";

/**
 * The cache policy of every selector over the tree. Recoil's default keeps
 * each value ever computed, keyed by its inputs, so every poll's snapshot,
 * processed tree and layout would stay in memory for the page's life.
 */
export const LATEST_ONLY = { eviction: "most-recent" } as const;

const groupLabels = () => ({ files: i18n.t("files.other"), items: i18n.t("items.smaller") });

// The groups' names are part of the processed tree: rebuild it in the new
// language when the language changes, not only at the next poll.
const groupLabelsAtom = atom({
  key: "groupLabelsAtom",
  default: groupLabels(),
  effects: [
    ({ setSelf }) => {
      const update = () => setSelf(groupLabels());
      // The default was read when this module loaded, before the page's
      // catalogue arrived; the language may have changed since.
      update();
      i18n.on("languageChanged", update);
      return () => i18n.off("languageChanged", update);
    },
  ],
});

export const processedTreeSelector = selector<ProcessedTree | null>({
  key: "processedTreeSelector",
  cachePolicy_UNSTABLE: LATEST_ONLY,
  get: ({ get }) => {
    const root = get(rootAtom);
    if (root === null) return null;
    return buildProcessedTree(root, {
      ignored: get(ignoredAtom),
      marked: get(markedAtom),
      labels: get(groupLabelsAtom),
    });
  },
  // Parent links make the tree cyclic and it is rebuilt on every poll;
  // nothing writes to it, so skip the development-mode deep freeze.
  dangerouslyAllowMutability: true,
});

export const currentPathSelector = selector<string | null>({
  key: "currentPathSelector",
  cachePolicy_UNSTABLE: LATEST_ONLY,
  get: ({ get }) => {
    const stack = get(stackAtom);
    if (stack.length > 0) return stack[stack.length - 1];
    return get(processedTreeSelector)?.tree.key ?? null;
  },
});

export const currentNodeSelector = selector<ProcessedNode | null>({
  key: "currentNodeSelector",
  cachePolicy_UNSTABLE: LATEST_ONLY,
  get: ({ get }) => {
    const path = get(currentPathSelector);
    if (path === null) return null;
    return get(processedTreeSelector)?.nodesByKey.get(path) ?? null;
  },
  dangerouslyAllowMutability: true,
});

export interface MarkedItems {
  /** Largest first by total size; marking order among equal sizes. */
  items: ProcessedNode[];
  totalSize: number;
}

export const markedItemsSelector = selector<MarkedItems>({
  key: "markedItemsSelector",
  cachePolicy_UNSTABLE: LATEST_ONLY,
  get: ({ get }) => {
    const nodes = get(processedTreeSelector)?.nodesByKey;
    const items: ProcessedNode[] = [];
    for (const path of get(markedAtom)) {
      const node = nodes?.get(path);
      if (node) items.push(node);
    }
    items.sort((a, b) => b.total_size - a.total_size); // stable
    return { items, totalSize: items.reduce((sum, n) => sum + n.total_size, 0) };
  },
  dangerouslyAllowMutability: true,
});

export const currentSvgTreeSelector = selector<SunburstArc[]>({
  key: "currentSvgTreeSelector",
  cachePolicy_UNSTABLE: LATEST_ONLY,
  get: ({ get }) => sunburstLayout(get(currentNodeSelector), get(maxRadiusPixelsAtom)),
  dangerouslyAllowMutability: true,
});

/**
 * The key of the item the chart highlights. An AI card under the pointer wins over
 * chart and row hover, and highlights nothing when the chart does not draw
 * its item.
 */
export const highlightPathSelector = selector<string | null>({
  key: "highlightPathSelector",
  cachePolicy_UNSTABLE: LATEST_ONLY,
  get: ({ get }) => {
    const insight = get(insightsHoveredPath);
    if (insight !== null) {
      // A card names its item by text: it finds the one arc that reads so, never one of two.
      return get(currentSvgTreeSelector).some((arc) => arc.data.key === insight) ? insight : null;
    }
    return get(hoveredPathAtom) ?? get(rowHoveredPathAtom);
  },
});
