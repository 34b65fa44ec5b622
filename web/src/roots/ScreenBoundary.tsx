// A screen that cannot load its script or throws while drawing takes only
// itself down: in its place the user reads, in their language, that it could
// not, with a way on (load or draw it again, or back to the start screen).
// The rest of the page keeps working, and the page's error reporting hears
// of it.
import { Component, useId, useLayoutEffect, useRef, useState, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { reportCaughtError } from "../analytics";
import { drawFailsHook } from "../api/testHooks";
import { Button } from "../ui/Button";
import { focusLost } from "../ui/focusable";
import { ASIDE, useStepAside } from "../ui/floatingLayers";
import { LineIcon } from "../ui/LineIcon";

/** The layers over the results, each failing on its own. */
export type ResultsLayerName = "scanToast" | "trashBar" | "explainPanel" | "hideDialog" | "updateCard";

/** The screens and layers that fail on their own; "panels" is the script the layers share. */
export type ScreenName = "start" | "results" | "panels" | "settings" | ResultsLayerName;

/** Whether the error is a script that did not arrive, rather than a fault while drawing. */
export function isLoadFailure(error: unknown): boolean {
  const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  // Chromium, Firefox and WebKit word it each their own way; the bundler's
  // loader says so for a style sheet that did not arrive.
  return /dynamically imported module|importing a module script failed|unable to preload|ChunkLoadError/i.test(text);
}

/** Throws as it draws when a test build asks: how a fault in `screen` is shown. */
export function DrawFault({ screen }: { screen: ScreenName }) {
  if (drawFailsHook(screen)) throw new Error(`${screen} failed to draw (asked by the test)`);
  return null;
}

export interface ScreenBoundaryProps {
  screen: ScreenName;
  children?: ReactNode;
  /**
   * "screen": the message fills the screen's place. "layer": a floating
   * layer over a screen; a script that did not arrive shows nothing there
   * (the screen that shares it says so), a fault while drawing a small card.
   */
  placement?: "screen" | "layer";
  /** Run before drawing again (the script asked for afresh). */
  onRetry?: () => void;
  /** Offered when there is a start screen to go back to. */
  onBackToStart?: () => void;
  /** A change draws the screen again if it failed (its shared script was asked for again). */
  resetKey?: unknown;
  /**
   * Where focus goes once the way on has drawn the screen again: what drew
   * at once, the screen or the placeholder that holds focus while its
   * script is on its way.
   */
  landing?: () => HTMLElement | null;
}

interface State {
  error: { value: unknown } | null;
}

export class ScreenBoundary extends Component<ScreenBoundaryProps, State> {
  state: State = { error: null };

  static getDerivedStateFromError(value: unknown): State {
    return { error: { value } };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    reportCaughtError(error);
  }

  componentDidUpdate(before: ScreenBoundaryProps, was: State): void {
    if (this.state.error !== null && before.resetKey !== this.props.resetKey) this.setState({ error: null });
    // The way on that had focus has gone with the message.
    if (was.error !== null && this.state.error === null && focusLost()) this.props.landing?.()?.focus();
  }

  private retry = () => {
    this.props.onRetry?.();
    this.setState({ error: null });
  };

  private backToStart = () => {
    this.props.onRetry?.();
    this.setState({ error: null });
    this.props.onBackToStart?.();
  };

  render(): ReactNode {
    const { error } = this.state;
    if (error === null) return this.props.children;
    const { placement = "screen", onBackToStart } = this.props;
    const loading = isLoadFailure(error.value);
    if (placement === "layer" && loading) return null;
    return (
      <ScreenFailure
        screen={this.props.screen}
        error={error.value}
        loading={loading}
        placement={placement}
        onRetry={this.retry}
        onBackToStart={onBackToStart ? this.backToStart : undefined}
      />
    );
  }
}

function FailureIcon() {
  return (
    <LineIcon size={28} strokeWidth={1.75}>
      <path d="M12 3.5 21.5 20h-19Z" />
      <path d="M12 10v4.5" />
      <path d="M12 17.4v.1" />
    </LineIcon>
  );
}

interface ScreenFailureProps {
  screen: ScreenName;
  error: unknown;
  loading: boolean;
  placement: "screen" | "layer";
  onRetry: () => void;
  onBackToStart?: () => void;
}

/** The message in a failed screen's place; its first button takes focus when nothing holds it. */
function ScreenFailure({ screen, error, loading, placement, onRetry, onBackToStart }: ScreenFailureProps) {
  const { t } = useTranslation();
  const id = useId();
  const wayOn = useRef<HTMLButtonElement>(null);
  // A layer's card floats over the page like the layer it stands for, and
  // steps aside by the same rule: never over the focused control.
  const [card, setCard] = useState<HTMLElement | null>(null);
  const aside = useStepAside(placement === "layer" ? card : null, "failed-layer");
  // In the commit that shows it: what had focus went with the screen, and
  // a key must find the way on. Focus kept elsewhere (the start screen over
  // it, a control of the screen around it) stays.
  useLayoutEffect(() => {
    if (focusLost()) wayOn.current?.focus();
  }, []);
  const title = placement === "layer" ? t("errors.screen.panelTitle") : loading ? t("errors.screen.loadTitle") : t("errors.screen.drawTitle");
  const detail = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  return (
    <section
      ref={setCard}
      className={`screen-failure screen-failure-${placement}${aside ? ` ${ASIDE}` : ""}`}
      data-floating={placement === "layer" ? "failed-layer" : undefined}
      data-failed-screen={screen}
      role="group"
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-body`}
    >
      <div className="screen-failure-card">
        <span className="screen-failure-icon">
          <FailureIcon />
        </span>
        <h2 id={`${id}-title`} className="screen-failure-title">
          {title}
        </h2>
        <p id={`${id}-body`} className="screen-failure-body">
          {loading ? t("errors.screen.loadBody") : t("errors.screen.drawBody")}
        </p>
        <div className="screen-failure-actions">
          <button
            ref={wayOn}
            type="button"
            className="btn btn-primary screen-failure-retry"
            aria-describedby={`${id}-title ${id}-body`}
            onClick={onRetry}
          >
            {loading ? t("errors.screen.loadAgain") : t("errors.screen.tryAgain")}
          </button>
          {onBackToStart && (
            <Button variant="secondary" className="screen-failure-back" onClick={onBackToStart}>
              {t("errors.screen.backToStart")}
            </Button>
          )}
        </div>
        <details className="screen-failure-details">
          <summary>{t("errors.screen.details")}</summary>
          <bdi dir="ltr" className="screen-failure-detail">
            {detail}
          </bdi>
        </details>
      </div>
    </section>
  );
}
