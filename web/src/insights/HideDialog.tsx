// Confirms hiding an item from the results and from AI suggestions, says why
// an item can't be hidden, loads the hidden paths when the window opens, and
// reports a failed "Show again".
import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilState } from "recoil";
import { hideRefusalText } from "../cleanup/hideRefusalText";
import { hiddenError, hideRefused, hideRequest, useLoadExclusions, useSetExcluded } from "../core/store";
import { isSameName, translateBackendError } from "../scan/translateBackendError";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { errorText } from "../ui/errorText";
import { useScrollRegion } from "../ui/useScrollRegion";
import "./insights.css";

export const HIDE_NOTICE_KEY = "quillmere.hideNoticeDismissed";
export const LOAD_RETRY_MS = 1000;

function noticeDismissed(): boolean {
  try {
    return localStorage.getItem(HIDE_NOTICE_KEY) === "true";
  } catch {
    return false;
  }
}

function dismissNotice(): void {
  try {
    localStorage.setItem(HIDE_NOTICE_KEY, "true");
  } catch {
    // Without storage the notice simply shows again next time.
  }
}

export function HideDialog() {
  const { t } = useTranslation();
  const [pending, setPending] = useRecoilState(hideRequest);
  const [listError, setListError] = useRecoilState(hiddenError);
  const [refused, setRefused] = useRecoilState(hideRefused);
  const setExcluded = useSetExcluded();
  const loadExclusions = useLoadExclusions();
  const [dontShow, setDontShow] = useState(false);
  const [hiding, setHiding] = useState(false);
  // Why the last hide failed: an item that reads like another says so.
  const [failed, setFailed] = useState<string | null>(null);
  const titleId = useId();
  // A long path scrolls in its box: named after the question it belongs to.
  const pathBox = useScrollRegion<HTMLParagraphElement>({ labelledBy: titleId });
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let live = true;
    const load = () => {
      loadExclusions().catch(() => {
        if (live) timer = setTimeout(load, LOAD_RETRY_MS);
      });
    };
    load();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [loadExclusions]);

  const hide = async (dismiss: boolean) => {
    if (pending === null) return;
    setHiding(true);
    setFailed(null);
    // The dialog hands focus back through the focus owner: the hidden item's
    // row has gone, and the row in its place takes focus.
    try {
      await setExcluded(pending, true);
      if (dismiss) dismissNotice();
      setPending(null);
    } catch (e) {
      const text = errorText(e);
      setFailed(isSameName(text) ? translateBackendError(text, t) : t("hidden.error"));
    }
    setHiding(false);
  };

  useEffect(() => {
    setDontShow(false);
    setFailed(null);
    if (pending === null || !noticeDismissed()) return;
    const timer = setTimeout(() => void hide(false), 0);
    return () => clearTimeout(timer);
    // Only a new request starts a silent hide; `hide` itself changes with every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pending]);

  if (pending === null && refused !== null) {
    return (
      <Dialog labelledBy={titleId} onClose={() => setRefused(null)}>
        <h2 id={titleId} className="ai-dialog-title">
          {hideRefusalText(refused)}
        </h2>
        <p>{t("hidden.renameOne")}</p>
        <div className="ai-dialog-buttons">
          <Button variant="primary" autoFocus onClick={() => setRefused(null)}>
            {t("unreadable.close")}
          </Button>
        </div>
      </Dialog>
    );
  }
  if (pending === null) {
    if (!listError) return null;
    return (
      <Dialog labelledBy={titleId} onClose={() => setListError(false)}>
        <h2 id={titleId} className="ai-dialog-title">
          {t("hidden.error")}
        </h2>
        <div className="ai-dialog-buttons">
          <Button variant="primary" autoFocus onClick={() => setListError(false)}>
            {t("unreadable.close")}
          </Button>
        </div>
      </Dialog>
    );
  }
  if (noticeDismissed() && failed === null) return null;

  return (
    <Dialog labelledBy={titleId} onClose={() => !hiding && setPending(null)}>
      <h2 id={titleId} className="ai-dialog-title">
        {t("hidden.title")}
      </h2>
      <p>{t("hidden.description")}</p>
      <p className="ai-hide-path" {...pathBox}>
        <bdi dir="ltr">{pending}</bdi>
      </p>
      <label className="ai-check">
        <input type="checkbox" checked={dontShow} disabled={hiding} onChange={(e) => setDontShow(e.target.checked)} />
        <span>{t("hidden.dontShowAgain")}</span>
      </label>
      {failed !== null && (
        <p role="alert" className="ai-error">
          {failed}
        </p>
      )}
      <div className="ai-dialog-buttons">
        <Button variant="cancel" autoFocus disabled={hiding} onClick={() => setPending(null)}>
          {t("app.cancel")}
        </Button>
        <Button variant="primary" disabled={hiding} onClick={() => void hide(dontShow)}>
          {t("sidebar.hide")}
        </Button>
      </div>
    </Dialog>
  );
}
