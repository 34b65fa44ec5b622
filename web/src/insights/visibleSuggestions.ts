// The suggestions of a finished review that still make sense to show: not
// hidden (nor inside or around a hidden path) and, while there is a tree,
// still in it. The tab's count and the panel's rows both use this.
import { selector, useRecoilValue } from "recoil";
import { aiReview, type AiItem } from "../ai";
import { ignoredAtom, LATEST_ONLY, overlapsAny, processedTreeSelector } from "../core/store";

export function visibleItems(
  items: readonly AiItem[],
  ignored: readonly string[],
  inTree: ((path: string) => boolean) | null,
): AiItem[] {
  return items.filter((item) => !overlapsAny(item.path, ignored) && (inTree === null || inTree(item.path)));
}

/** The visible suggestions, or null while no review has answered. */
export const visibleSuggestions = selector<AiItem[] | null>({
  key: "visibleSuggestions",
  cachePolicy_UNSTABLE: LATEST_ONLY,
  get: ({ get }) => {
    const review = get(aiReview);
    if (review.state !== "done") return null;
    const tree = get(processedTreeSelector);
    const inTree = tree ? (path: string) => tree.nodesByKey.has(path) : null;
    return visibleItems(review.data.items, get(ignoredAtom), inTree);
  },
});

/** How many suggestions the Suggestions tab holds; null before a review answered. */
export function useReviewCount(): number | null {
  return useRecoilValue(visibleSuggestions)?.length ?? null;
}
