// One "What is this?" card: asks the back end about its path and shows the
// answer with the item's actions.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue, useSetRecoilState } from "recoil";
import { aiErrorMessage, fetchInsights, insightsHoveredPath, splitPath, type AiItem, type AiResultSet } from "../ai";
import { backendApi } from "../api";
import { CloseIcon } from "../cleanup/icons";
import { ignoredAtom, overlapsAny } from "../core/store";
import { normalizeLanguage } from "../i18n";
import { fileManagerLabelKey } from "../platform";
import { CrossFadeText } from "../ui/CrossFadeText";
import { formatBytes } from "../ui/formatBytes";
import { Spinner } from "../ui/Spinner";
import { isolatePath } from "../ui/bidi";
import { focusProps } from "../ui/focusOwner";

export const LOADING_STEP_MS = 5000;

export interface ExplanationCardProps {
  path: string;
  /** More than one card is open. */
  stacked: boolean;
  onClose: () => void;
  onBusy: (path: string, loading: boolean) => void;
}

/** Cycles through a list of loading texts while `running`, from the first each time. */
export function useLoadingMessage(key: string, running: boolean): string {
  const { t } = useTranslation();
  const [index, setIndex] = useState(0);
  useEffect(() => {
    if (!running) return;
    setIndex(0);
    const timer = setInterval(() => setIndex((i) => i + 1), LOADING_STEP_MS);
    return () => clearInterval(timer);
  }, [running]);
  const list = t(key, { returnObjects: true });
  const lines = Array.isArray(list) ? list.filter((l): l is string => typeof l === "string") : [];
  return lines.length > 0 ? lines[index % lines.length] : "";
}

export function lastOpenedText(seconds: number, lang: string): string {
  const date = new Intl.DateTimeFormat(lang, { year: "numeric", month: "short", day: "numeric" });
  return date.format(new Date(seconds * 1000));
}

export function ExplanationCard({ path, stacked, onClose, onBusy }: ExplanationCardProps) {
  const { t, i18n } = useTranslation();
  const lang = normalizeLanguage(i18n.language ?? "en");
  const ignored = useRecoilValue(ignoredAtom);
  const setHovered = useSetRecoilState(insightsHoveredPath);
  const [answer, setAnswer] = useState<AiResultSet | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const generation = useRef(0);
  const message = useLoadingMessage("ai.explainMessages", loading);

  const request = useCallback(async () => {
    generation.current += 1;
    const g = generation.current;
    setLoading(true);
    setError(null);
    setActionError(null);
    setAnswer(null);
    try {
      const reply = await fetchInsights(path, lang, true, false);
      if (g === generation.current) setAnswer(reply);
    } catch (e) {
      if (g === generation.current) setError(aiErrorMessage(e));
    }
    if (g === generation.current) setLoading(false);
  }, [path, lang]);

  useEffect(() => {
    setAnswer(null);
    setError(null);
    setLoading(true);
    setHovered(null);
    const timer = setTimeout(() => void request(), 0);
    return () => {
      clearTimeout(timer);
      generation.current += 1;
      setHovered((h) => (h === path ? null : h));
    };
  }, [request, path, setHovered]);

  useEffect(() => onBusy(path, loading), [onBusy, path, loading]);

  const item: AiItem | undefined = answer?.items.find((i) => !overlapsAny(i.path, ignored));
  const { name, folder } = splitPath(path);

  const act = (call: () => Promise<void>, failure: string) => {
    setActionError(null);
    call().catch(() => setActionError(t(failure)));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    onClose();
  };

  return (
    <section
      className="ai-card"
      aria-label={path}
      aria-busy={loading}
      tabIndex={-1}
      data-path={path}
      {...focusProps("card", path)}
      onPointerEnter={() => setHovered(path)}
      onPointerLeave={() => setHovered(null)}
      onKeyDown={onKeyDown}
    >
      <div className="ai-card-head">
        {/* A long name is cut with an ellipsis; the tooltip reads it whole, left to right as shown. */}
        <bdi dir="ltr" className="ai-card-name" title={isolatePath(name)}>
          {name}
        </bdi>
        {item && <span className="ai-card-size tabular">{formatBytes(item.input.size)}</span>}
        {stacked && (
          <button type="button" className="icon-btn" aria-label={t("unreadable.close")} title={t("unreadable.close")} onClick={onClose}>
            <CloseIcon size={14} />
          </button>
        )}
      </div>
      {folder !== "" && (
        <div className="ai-card-folder" dir="ltr">
          {folder}
        </div>
      )}
      {loading && (
        <div role="status" className="ai-card-loading">
          <span className="sr-only">{t("ai.loading")}</span>
          <Spinner text={<CrossFadeText text={message} />} />
        </div>
      )}
      {item && (
        <>
          {item.answer && (
            <p className="ai-what" dir="auto">
              {item.answer.what}
            </p>
          )}
          {item.answer && item.answer.remove_in.trim() !== "" && (
            <p className="ai-note">{t("ai.removeIn", { where: item.answer.remove_in })}</p>
          )}
          {item.last_opened !== null && (
            <p className="ai-muted" title={t("ai.lastOpenedHint")}>
              {t("ai.lastOpened", { date: lastOpenedText(item.last_opened, lang) })}
            </p>
          )}
          <div className="ai-actions">
            <button type="button" className="btn btn-secondary" onClick={() => act(() => backendApi.openPath(item.path), "ai.remover.finderFailed")}>
              {t(fileManagerLabelKey)}
            </button>
            {item.can_preview && (
              <button type="button" className="btn btn-secondary" onClick={() => act(() => backendApi.previewPath(item.path), "fileActions.previewFailed")}>
                {t("contextMenu.preview")}
              </button>
            )}
            {item.remover?.installed && (
              <button
                type="button"
                className="btn btn-secondary"
                title={item.remover.app === "Steam" ? t("ai.steamManaged") : undefined}
                onClick={() => act(() => backendApi.openRemover(item.remover!.app), "fileActions.managerFailed")}
              >
                {t("ai.remover.open", { app: item.remover.app })}
              </button>
            )}
            {item.remover?.guide && (
              <button type="button" className="btn btn-secondary" onClick={() => act(() => backendApi.openPath(item.remover!.guide!), "ai.guides.failed")}>
                {t("ai.guides.link")}
              </button>
            )}
          </div>
        </>
      )}
      {answer && !item && <p className="ai-muted">{t("ai.empty")}</p>}
      {actionError !== null && (
        <p role="alert" className="ai-error">
          {actionError}
        </p>
      )}
      {error !== null && (
        <div className="ai-error-box">
          <p role="alert" className="ai-error">
            {error}
          </p>
          {!loading && (
            <button type="button" className="btn btn-secondary" onClick={() => void request()}>
              {t("ai.retry")}
            </button>
          )}
        </div>
      )}
    </section>
  );
}
