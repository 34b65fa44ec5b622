import { useState } from "react";
import { prefersReducedMotion } from "./reducedMotion";

interface State {
  current: string;
  previous: string | null;
  generation: number;
}

/**
 * A text that, when it changes, slides the old copy out downwards while the
 * new one slides in from above, both in one grid cell.
 */
export function CrossFadeText({ text }: { text: string }) {
  const [state, setState] = useState<State>({ current: text, previous: null, generation: 0 });
  let shown = state;
  if (state.current !== text) {
    shown = {
      current: text,
      previous: prefersReducedMotion() ? null : state.current,
      generation: state.generation + 1,
    };
    setState(shown);
  }
  const { current, previous, generation } = shown;
  return (
    <span className="crossfade">
      {previous !== null && (
        <span key={`out-${generation}`} className="crossfade-cell loading-text-out" aria-hidden="true">
          {previous}
        </span>
      )}
      <span
        key={`in-${generation}`}
        className={generation > 0 ? "crossfade-cell loading-text-in" : "crossfade-cell"}
        onAnimationEnd={() =>
          setState((s) => (s.generation === generation ? { ...s, previous: null } : s))
        }
      >
        {current}
      </span>
    </span>
  );
}
