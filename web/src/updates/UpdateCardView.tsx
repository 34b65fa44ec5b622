import { useId, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ASIDE, useStepAside } from "../ui/floatingLayers";
import type { UpdateCardActions, UpdateCardState } from "./useUpdateCard";

function CloseButton({ onClick }: { onClick: () => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" className="icon-btn update-card-close" aria-label={t("updates.close")} onClick={onClick}>
      <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
        <path d="M2.34 2.34l11.32 11.32M13.66 2.34L2.34 13.66" stroke="currentColor" strokeWidth={2} strokeLinecap="round" />
      </svg>
    </button>
  );
}

function CardSpinner() {
  return (
    <svg className="update-card-spinner animate-spin spin-calm" width={16} height={16} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M8 1a7 7 0 1 1-7 7" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" />
    </svg>
  );
}

function Progress({ percent }: { percent: number | null }) {
  const { t } = useTranslation();
  return (
    <div className="update-card-progress">
      <div
        className="update-card-track"
        role="progressbar"
        aria-label={t("updates.progress")}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
      >
        <div className="update-card-fill" style={{ width: `${percent ?? 0}%` }} />
      </div>
      {percent !== null && <span className="update-card-percent mono tabular">{percent}%</span>}
    </div>
  );
}

export interface UpdateCardViewProps {
  state: UpdateCardState;
  actions: UpdateCardActions;
}

/** One update card for the given state. */
export function UpdateCardView({ state, actions }: UpdateCardViewProps) {
  const { t } = useTranslation();
  const titleId = useId();
  // It can wait: the last of the floating layers, it is not drawn while it
  // would hide the focused control or meet any other drawn layer.
  const [section, setSection] = useState<HTMLElement | null>(null);
  const aside = useStepAside(section, "update-card");

  const card = (layout: string, closable: boolean, children: ReactNode) => (
    <section
      ref={setSection}
      data-floating="update-card"
      className={`update-card update-card-${layout}${closable ? "" : " update-card-no-close"}${aside ? ` ${ASIDE}` : ""}`}
      aria-labelledby={titleId}
      aria-live="polite"
      data-kind={state.kind}
    >
      {children}
    </section>
  );
  const heading = (title: string, body?: string, closable = true) => (
    <div className="update-card-head">
      <div className="update-card-text">
        <div id={titleId} className="update-card-title">
          {title}
        </div>
        {body !== undefined && <div className="update-card-body">{body}</div>}
      </div>
      {closable && <CloseButton onClick={actions.close} />}
    </div>
  );

  switch (state.kind) {
    case "checking":
      return card(
        "row",
        false,
        <>
          <CardSpinner />
          <div id={titleId} className="update-card-title">
            {t("updates.checking")}
          </div>
        </>,
      );
    case "upToDate":
      return card("top", true, heading(t("updates.upToDateTitle"), t("updates.upToDateBody", { version: state.current })));
    case "failed":
      return card(
        "column",
        true,
        <>
          {heading(t("updates.failedTitle"), t("updates.failedBody"))}
          <div className="update-card-buttons">
            <button type="button" className="update-card-secondary" onClick={actions.retry}>
              {t("updates.tryAgain")}
            </button>
          </div>
        </>,
      );
    case "available":
      return card(
        "column",
        true,
        <>
          {heading(
            t("updates.availableTitle"),
            t("updates.availableBody", { version: state.version, current: state.current }),
          )}
          <div className="update-card-buttons">
            <button type="button" className="update-card-primary" onClick={() => actions.update(state.version)}>
              {t("updates.updateAndRestart")}
            </button>
          </div>
        </>,
      );
    case "manual":
      return card(
        "column",
        true,
        <>
          {heading(t("updates.availableTitle"), t("updates.manualBody", { version: state.version }))}
          <div className="update-card-buttons">
            <button type="button" className="update-card-primary" onClick={actions.downloadPage}>
              {t("updates.download")}
            </button>
          </div>
        </>,
      );
    case "downloading":
      return card(
        "column",
        false,
        <>
          {heading(t("updates.downloadingTitle", { version: state.version }), t("updates.downloadingBody"), false)}
          <Progress percent={state.percent} />
        </>,
      );
    case "ready":
      return card(
        "column",
        false,
        <>
          {heading(t("updates.readyTitle"), t("updates.readyBody"), false)}
          <div className="update-card-buttons">
            <button type="button" className="update-card-primary" onClick={() => actions.restart(state.version)}>
              {t("updates.restartNow")}
            </button>
            <button type="button" className="update-card-secondary" onClick={actions.later}>
              {t("updates.later")}
            </button>
          </div>
        </>,
      );
  }
}
