// The page's store as the scan session reads and writes it. Every read is
// taken when it is made, so an answer arriving long after its poll started
// never acts on a stale copy.
import { useMemo } from "react";
import { useRecoilCallback } from "recoil";
import type { RecoilState, RecoilValue } from "recoil";

export interface SessionStore {
  get<T>(value: RecoilValue<T>): T;
  set<T>(state: RecoilState<T>, value: T | ((previous: T) => T)): void;
}

/** The store of the RecoilRoot the caller is rendered in; the same object on every render. */
export function useSessionStore(): SessionStore {
  const get = useRecoilCallback(
    ({ snapshot }) =>
      (value: RecoilValue<unknown>) =>
        snapshot.getLoadable(value).getValue(),
    [],
  );
  const set = useRecoilCallback(
    ({ set: write }) =>
      (state: RecoilState<unknown>, value: unknown) =>
        write(state, value),
    [],
  );
  return useMemo(() => ({ get: get as SessionStore["get"], set: set as SessionStore["set"] }), [get, set]);
}
