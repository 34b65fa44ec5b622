// Says why the view went back to a folder, or a mark came off, at a poll
// after which two items read alike and the page can't tell which was meant.
import { useId } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilState } from "recoil";
import { lookAlikeNoticeAtom } from "../../core/store";
import { isolatePath } from "../../ui/bidi";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";

export function LookAlikeNotice() {
  const { t } = useTranslation();
  const [notice, setNotice] = useRecoilState(lookAlikeNoticeAtom);
  const titleId = useId();
  if (notice === null) return null;
  const close = () => setNotice(null);
  return (
    <Dialog labelledBy={titleId} onClose={close}>
      <h2 id={titleId} className="look-alike-title">
        {t("app.lookAlikeTitle")}
      </h2>
      {notice.back !== null && <p className="look-alike-text">{t("app.lookAlikeBack", { path: isolatePath(notice.back) })}</p>}
      {notice.unmarked.map((path) => (
        <p key={path} className="look-alike-text">
          {t("app.lookAlikeUnmarked", { path: isolatePath(path) })}
        </p>
      ))}
      {notice.alike && <p className="look-alike-text">{t("hidden.renameOne")}</p>}
      <div className="look-alike-buttons">
        <Button variant="primary" autoFocus onClick={close}>
          {t("unreadable.close")}
        </Button>
      </div>
    </Dialog>
  );
}
