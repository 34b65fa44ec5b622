import { useCallback, useEffect, useRef, useState } from "react";
import { useTrashState, type TrashAnswer } from "./itemActions";

export interface RowTrashState {
  /** Null until fetched. */
  state: TrashAnswer | null;
  /** Fetches the answer (`fresh`: asks the back end again), keeps it and returns it. */
  refresh: (fresh?: boolean) => Promise<TrashAnswer>;
}

export function useRowTrashState(path: string): RowTrashState {
  const trashState = useTrashState();
  const [state, setState] = useState<TrashAnswer | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  // A row reused for another item starts unknown again.
  useEffect(() => setState(null), [path]);
  const refresh = useCallback(async (fresh = false) => {
    const answer = await trashState(path, fresh);
    if (alive.current) setState(answer);
    return answer;
  }, [trashState, path]);
  return { state, refresh };
}
