// Test helper: renders hooks inside one store and reads or writes its atoms
// from the test, as the page would at that moment.
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { RecoilRoot, useRecoilCallback } from "recoil";
import type { RecoilState, RecoilValue } from "recoil";

export interface StoreAccess {
  get<T>(value: RecoilValue<T>): T;
  set<T>(state: RecoilState<T>, value: T): void;
}

type Init = ReadonlyArray<readonly [RecoilState<any>, unknown]>; // eslint-disable-line @typescript-eslint/no-explicit-any

export function renderInStore<R>(hook: () => R, init: Init = []) {
  let read: (<T>(value: RecoilValue<T>) => T) | undefined;
  let write: (<T>(state: RecoilState<T>, value: T) => void) | undefined;
  const rendered = renderHook(
    () => {
      // A callback's snapshot is taken when it is called, so reads are fresh.
      read = useRecoilCallback(
        ({ snapshot }) => (value: RecoilValue<unknown>) => snapshot.getLoadable(value).getValue(),
        [],
      ) as <T>(value: RecoilValue<T>) => T;
      write = useRecoilCallback(
        ({ set }) => (state: RecoilState<unknown>, value: unknown) => set(state, value),
        [],
      ) as <T>(state: RecoilState<T>, value: T) => void;
      return hook();
    },
    {
      wrapper: ({ children }: { children: ReactNode }) => (
        <RecoilRoot
          initializeState={({ set }) => {
            for (const [state, value] of init) set(state, value);
          }}
        >
          {children}
        </RecoilRoot>
      ),
    },
  );
  const store: StoreAccess = {
    get: (value) => read!(value),
    set: (state, value) => act(() => write!(state, value)),
  };
  return { ...rendered, store };
}
