import { useRecoilCallback } from "recoil";
import { insightsActiveRequest, insightsRequest } from "./atoms";

/** Opens (or brings forward) the explanation card of a path. */
export function useExplain(): (path: string) => void {
  return useRecoilCallback(
    ({ set }) =>
      (path: string) => {
        set(insightsRequest, (open) => (open.some((r) => r.path === path) ? open : [...open, { path }]));
        set(insightsActiveRequest, { path });
      },
    [],
  );
}
