// Says why the view went back to a folder, or a mark came off, at a poll
// after which two items read alike and the page can't tell which was meant.
import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { useRecoilState } from "recoil";
import { lookAlikeNoticeAtom, type LookAlikeNotice as Notice } from "../../core/store";
import { isolatePath } from "../../ui/bidi";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { useScrollRegion } from "../../ui/useScrollRegion";

/** A paragraph of the notice; its key stays the same while the notice grows. */
interface Paragraph {
  key: string;
  text: string;
}

function paragraphs(notice: Notice, t: TFunction): Paragraph[] {
  const said: Paragraph[] = [];
  if (notice.back !== null) said.push({ key: `back:${notice.back}`, text: t("app.lookAlikeBack", { path: isolatePath(notice.back) }) });
  for (const path of notice.unmarked) said.push({ key: `unmarked:${path}`, text: t("app.lookAlikeUnmarked", { path: isolatePath(path) }) });
  if (notice.alike) said.push({ key: "alike", text: t("hidden.renameOne") });
  return said;
}

export function LookAlikeNotice() {
  const [notice, setNotice] = useRecoilState(lookAlikeNoticeAtom);
  if (notice === null) return null;
  return <NoticeDialog notice={notice} onClose={() => setNotice(null)} />;
}

function NoticeDialog({ notice, onClose }: { notice: Notice; onClose: () => void }) {
  const { t } = useTranslation();
  const titleId = useId();
  const textId = useId();
  // Many long paths scroll in their box; Close stays in view below it.
  const textBox = useScrollRegion<HTMLDivElement>({ labelledBy: titleId });
  const said = paragraphs(notice, t);
  // The text it opened with is read as the dialog's description; what a
  // later poll adds is read out alone, each time as a new node.
  const [heard, setHeard] = useState(notice);
  const [added, setAdded] = useState<{ id: number; keys: readonly string[] } | null>(null);
  if (heard !== notice) {
    const before = new Set(paragraphs(heard, t).map((p) => p.key));
    const keys = said.filter((p) => !before.has(p.key)).map((p) => p.key);
    setHeard(notice);
    if (keys.length > 0) setAdded({ id: (added?.id ?? 0) + 1, keys });
  }
  return (
    <Dialog labelledBy={titleId} describedBy={textId} onClose={onClose}>
      <h2 id={titleId} className="look-alike-title">
        {t("app.lookAlikeTitle")}
      </h2>
      <div id={textId} className="look-alike-body" {...textBox}>
        {said.map((p) => (
          <p key={p.key} className="look-alike-text">
            {p.text}
          </p>
        ))}
      </div>
      <div className="sr-only" role="status">
        {added !== null && (
          <span key={added.id}>
            {said
              .filter((p) => added.keys.includes(p.key))
              .map((p) => p.text)
              .join(" ")}
          </span>
        )}
      </div>
      <div className="look-alike-buttons">
        <Button variant="primary" autoFocus onClick={onClose}>
          {t("unreadable.close")}
        </Button>
      </div>
    </Dialog>
  );
}
