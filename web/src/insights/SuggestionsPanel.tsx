// The Suggestions tab: an AI review of the whole scan, listed largest first
// with a box to mark each item for the trash.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue, useSetRecoilState } from "recoil";
import { aiReview, guideKeyForRule, insightsHoveredPath, isReviewRunning, isWithinAny, splitPath, useStartReview, type AiItem } from "../ai";
import { backendApi, type Snapshots, type TrashSummary } from "../api";
import { CheckIcon } from "../cleanup/icons";
import { trashReasonText } from "../cleanup/trashReasonText";
import { useItemMenu } from "../cleanup/useItemMenu";
import { markedAtom, useMark, useUnmark } from "../core/store";
import { normalizeLanguage } from "../i18n";
import { fileManagerLabelKey } from "../platform";
import { useTreePoll } from "../scan/useTreePoll";
import { CrossFadeText } from "../ui/CrossFadeText";
import { formatBytes } from "../ui/formatBytes";
import { Spinner } from "../ui/Spinner";
import { isolatePath } from "../ui/bidi";
import { AiDisclaimer } from "./AiDisclaimer";
import { lastOpenedText, useLoadingMessage } from "./ExplanationCard";
import { CircularArrowIcon } from "./icons";
import { suggestionRows, type Removal } from "./suggestionRows";
import { visibleSuggestions } from "./visibleSuggestions";
import "./insights.css";
import { focusProps } from "../ui/focusOwner";

/** The folder to show for an item: a file's own folder, a folder itself. */
function showTarget(item: AiItem): string {
  if (item.input.kind !== "file") return item.path;
  const { folder } = splitPath(item.path);
  return folder.length > 1 ? folder.slice(0, -1) : folder || item.path;
}

export function SuggestionsPanel() {
  const { t } = useTranslation();
  const review = useRecoilValue(aiReview);
  const items = useRecoilValue(visibleSuggestions);
  const startReview = useStartReview();
  const treePoll = useTreePoll();
  const setHovered = useSetRecoilState(insightsHoveredPath);
  const [error, setError] = useState<string | null>(null);
  const [snapshots, setSnapshots] = useState<Snapshots | null>(null);
  const [trash, setTrash] = useState<TrashSummary | null>(null);
  const [removing, setRemoving] = useState(false);
  const [removal, setRemoval] = useState<Removal | null>(null);
  const message = useLoadingMessage("ai.reviewMessages", review.state === "busy");
  const region = useRef<HTMLElement>(null);
  const again = useRef<HTMLButtonElement>(null);
  const waiting = useRef(false);

  // The button that starts a review goes while it runs: focus waits on the
  // panel meanwhile and comes back to the button the answer brings.
  const restart = () => {
    if (region.current?.contains(document.activeElement)) {
      region.current.focus({ preventScroll: true });
      waiting.current = true;
    }
    void startReview();
  };
  useEffect(() => {
    if (review.state === "busy" || review.state === "idle" || !waiting.current) return;
    waiting.current = false;
    if (document.activeElement === region.current) again.current?.focus({ preventScroll: true });
  }, [review.state]);

  useEffect(() => {
    if (review.state === "idle" && !isReviewRunning()) void startReview();
  }, [review.state, startReview]);

  useEffect(() => () => setHovered(null), [setHovered]);

  useEffect(() => {
    if (review.state !== "done") return;
    let live = true;
    backendApi.timeMachineSnapshots().then(
      (s) => live && setSnapshots(s),
      () => live && setSnapshots(null),
    );
    backendApi.trashSummary().then(
      (s) => live && setTrash(s),
      () => live && setTrash(null),
    );
    return () => {
      live = false;
    };
  }, [review]);

  const open = (call: () => Promise<void>, failure: string) => {
    setError(null);
    call().catch(() => setError(t(failure)));
  };

  const removeSnapshots = async () => {
    setError(null);
    setRemoving(true);
    setRemoval(null);
    const before = snapshots?.names.length ?? 0;
    try {
      await backendApi.thinTimeMachineSnapshots();
      const after = await backendApi.timeMachineSnapshots();
      setRemoval({ removed: Math.max(0, before - after.names.length), left: after.names.length });
      setSnapshots(after);
      treePoll();
    } catch {
      setError(t("ai.snapshots.failed"));
    }
    setRemoving(false);
  };

  if (review.state === "idle" || review.state === "busy") {
    return (
      <section ref={region} tabIndex={-1} className="ai-suggestions" aria-label={t("tabs.suggestions")} aria-busy={true}>
        <div role="status" className="ai-suggestions-loading">
          <span className="sr-only">{t("ai.reviewLoading")}</span>
          <Spinner text={<CrossFadeText text={message} />} />
        </div>
      </section>
    );
  }
  if (review.state === "error") {
    return (
      <section ref={region} tabIndex={-1} className="ai-suggestions" aria-label={t("tabs.suggestions")} aria-busy={false}>
        <div className="ai-error-box">
          <p role="alert" className="ai-error">
            {review.message}
          </p>
          <button ref={again} type="button" className="btn btn-secondary" onClick={restart}>
            {t("ai.retry")}
          </button>
        </div>
      </section>
    );
  }

  const rows = suggestionRows(items ?? [], snapshots, removal, trash);
  const total = rows.reduce((sum, r) => sum + r.size, 0);
  return (
    <section ref={region} tabIndex={-1} className="ai-suggestions" aria-label={t("tabs.suggestions")} aria-busy={false}>
      <div className="ai-headline">
        <div>
          <div className="ai-headline-size tabular">{formatBytes(total)}</div>
          <div className="ai-muted">{t("ai.couldFree")}</div>
        </div>
        <button ref={again} type="button" className="btn btn-secondary ai-again" onClick={restart}>
          <CircularArrowIcon />
          <span>{t("ai.reviewAgain")}</span>
        </button>
      </div>
      {rows.some((r) => r.kind === "item") && <AiDisclaimer className="ai-disclaimer" />}
      {rows.length === 0 && <p className="ai-muted ai-empty">{t("ai.empty")}</p>}
      <ul className="ai-rows">
        {rows.map((row) =>
          row.kind === "item" ? (
            <ItemRow key={row.item.path} item={row.item} onError={setError} onOpen={open} />
          ) : row.kind === "snapshots" ? (
            <li key="snapshots" className="ai-row">
              <div className="ai-row-line">
                <span className="ai-row-name">{t("ai.snapshots.title")}</span>
                <span className="ai-row-size tabular">{row.size > 0 ? t("ai.snapshots.upTo", { size: formatBytes(row.size) }) : "—"}</span>
              </div>
              <p className="ai-row-text">{t("ai.snapshots.text")}</p>
              {removing ? (
                <Spinner text={t("ai.snapshots.removing")} />
              ) : removal ? (
                <p className="ai-row-status">
                  {removal.removed > 0 && <CheckIcon size={14} />}
                  <span>
                    {t(removal.removed === 0 ? "ai.snapshots.noneRemoved" : removal.left > 0 ? "ai.snapshots.someRemoved" : "ai.snapshots.removed")}
                  </span>
                </p>
              ) : (
                <div className="ai-actions">
                  <button type="button" className="btn btn-secondary" onClick={() => void removeSnapshots()}>
                    {t("ai.snapshots.remove")}
                  </button>
                </div>
              )}
            </li>
          ) : (
            <li key="trash" className="ai-row">
              <div className="ai-row-line">
                <span className="ai-row-name">{t("ai.trash.title")}</span>
                <span className="ai-row-size tabular">{formatBytes(row.size)}</span>
              </div>
              <p className="ai-row-text">{t("ai.trash.text", { size: formatBytes(row.size) })}</p>
              <div className="ai-actions">
                <button type="button" className="btn btn-secondary" onClick={() => open(() => backendApi.openPath(row.path), "ai.trash.failed")}>
                  {t("ai.trash.open")}
                </button>
              </div>
            </li>
          ),
        )}
      </ul>
      {error !== null && (
        <p role="alert" className="ai-error ai-panel-error">
          {error}
        </p>
      )}
    </section>
  );
}

interface ItemRowProps {
  item: AiItem;
  onError: (text: string | null) => void;
  onOpen: (call: () => Promise<void>, failure: string) => void;
}

function ItemRow({ item, onError, onOpen }: ItemRowProps) {
  const { t, i18n } = useTranslation();
  const marked = useRecoilValue(markedAtom);
  const mark = useMark();
  const unmark = useUnmark();
  const itemMenu = useItemMenu();
  const setHovered = useSetRecoilState(insightsHoveredPath);
  const { name, folder } = splitPath(item.path);
  // A long name is cut with an ellipsis; the tooltip reads it whole, left to right as shown.
  const nameTip = isolatePath(name);
  const isMarked = marked.includes(item.path);
  const insideMarked = !isMarked && isWithinAny(item.path, marked);
  const boxId = `suggestion-${item.input.i}`;
  const remover = item.remover;
  const guide = guideKeyForRule(item.rule);
  const description = item.answer?.what ?? (item.rule ? t(`ai.rules.${item.rule}`, { defaultValue: "" }) : "");
  const note =
    remover?.app === "Steam"
      ? t("ai.steamManaged")
      : guide
        ? t(`ai.guides.${guide}`)
        : item.answer && item.answer.remove_in.trim() !== ""
          ? t("ai.removeIn", { where: item.answer.remove_in })
          : null;

  const toggle = async () => {
    onError(null);
    if (isMarked) {
      unmark(item.path, "context_menu");
      return;
    }
    try {
      const refusal = await backendApi.trashCheck(item.path);
      if (refusal) onError(trashReasonText(refusal));
      else mark(item.path, "context_menu");
    } catch {
      onError(t("ai.errors.ai_not_in_scan"));
    }
  };

  const sizeText = <span className="ai-row-size tabular">{formatBytes(item.input.size)}</span>;
  return (
    <li
      className={isMarked || insideMarked ? "ai-row ai-row-selected" : "ai-row"}
      data-path={item.path}
      onPointerEnter={() => setHovered(item.path)}
      onPointerLeave={() => setHovered(null)}
      onContextMenu={(e) => void itemMenu(e.nativeEvent, item.path)}
    >
      <div className="ai-row-line">
        {item.can_mark && !insideMarked ? (
          // Named with its item, and told apart from a namesake by its folder.
          <input
            id={boxId}
            type="checkbox"
            className="ai-row-box"
            {...focusProps("suggestion", item.path)}
            checked={isMarked}
            aria-label={t("ai.markItem", { name })}
            aria-describedby={folder !== "" ? `${boxId}-folder` : undefined}
            onChange={() => void toggle()}
          />
        ) : (
          <span className="ai-row-box" aria-hidden="true" />
        )}
        {item.can_mark && !insideMarked ? (
          <label htmlFor={boxId} className="ai-row-name" title={nameTip}>
            <bdi dir="ltr">{name}</bdi>
          </label>
        ) : (
          <bdi dir="ltr" className="ai-row-name" title={nameTip}>
            {name}
          </bdi>
        )}
        {sizeText}
      </div>
      {folder !== "" && (
        <div id={`${boxId}-folder`} className="ai-row-folder" dir="ltr">
          {folder}
        </div>
      )}
      {description !== "" && (
        // The AI writes in the asked language, which need not be the page's direction.
        <p className="ai-row-text" dir={item.answer ? "auto" : undefined}>
          {description}
        </p>
      )}
      {item.last_opened !== null && (
        <p className="ai-muted" title={t("ai.lastOpenedHint")}>
          {t("ai.lastOpened", { date: lastOpenedText(item.last_opened, normalizeLanguage(i18n.language ?? "en")) })}
        </p>
      )}
      {insideMarked && <p className="ai-muted">{t("contextMenu.insideMarked")}</p>}
      {note !== null && <p className="ai-note">{note}</p>}
      {remover && !remover.installed && <p className="ai-muted">{t("ai.remover.notInstalled", { app: remover.app })}</p>}
      {remover && (
        <div className="ai-actions">
          {remover.installed && (
            <button type="button" className="btn btn-secondary" onClick={() => onOpen(() => backendApi.openRemover(remover.app), "fileActions.managerFailed")}>
              {t("ai.remover.open", { app: remover.app })}
            </button>
          )}
          {remover.guide && (
            <button type="button" className="btn btn-secondary" onClick={() => onOpen(() => backendApi.openPath(remover.guide!), "ai.guides.failed")}>
              {t("ai.guides.link")}
            </button>
          )}
          {!remover.installed && (
            <button type="button" className="btn btn-secondary" onClick={() => onOpen(() => backendApi.openPath(showTarget(item)), "ai.remover.finderFailed")}>
              {t(fileManagerLabelKey)}
            </button>
          )}
        </div>
      )}
    </li>
  );
}
