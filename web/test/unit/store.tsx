// Renders components inside one store and lets the test read or write its
// atoms as the page would at that moment: a callback's snapshot is taken
// when it is called, so reads are fresh.
import { render } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { RecoilRoot, useRecoilCallback } from "recoil";
import type { RecoilState, RecoilValue } from "recoil";

/** Atoms and their first values, set in this order. */
export type Init = ReadonlyArray<readonly [RecoilState<any>, unknown]>; // eslint-disable-line @typescript-eslint/no-explicit-any

let reader: (<T>(value: RecoilValue<T>) => T) | undefined;
let writer: (<T>(state: RecoilState<T>, value: T) => void) | undefined;

/** Reads from the store rendered last. */
export function read<T>(value: RecoilValue<T>): T {
  return reader!(value);
}

/** Writes into the store rendered last (wrap it in act). */
export function write<T>(state: RecoilState<T>, value: T): void {
  writer!(state, value);
}

function StoreProbe() {
  reader = useRecoilCallback(
    ({ snapshot }) => (value: RecoilValue<unknown>) => snapshot.getLoadable(value).getValue(),
    [],
  ) as typeof reader;
  writer = useRecoilCallback(
    ({ set }) => (state: RecoilState<unknown>, value: unknown) => set(state, value),
    [],
  ) as typeof writer;
  return null;
}

/** A store holding `init`, which read and write reach. */
export function StoreRoot({ init = [], children }: { init?: Init; children: ReactNode }) {
  return (
    <RecoilRoot initializeState={({ set }) => init.forEach(([s, v]) => set(s, v))}>
      <StoreProbe />
      {children}
    </RecoilRoot>
  );
}

export function renderInRoot(ui: ReactElement, init: Init = []) {
  return render(<StoreRoot init={init}>{ui}</StoreRoot>);
}
