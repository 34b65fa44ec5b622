import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";

function List({ items }: { items: unknown }) {
  const lines = Array.isArray(items) ? items.filter((i): i is string => typeof i === "string") : [];
  return (
    <ul className="ai-sees-list">
      {lines.map((line) => (
        <li key={line}>{line}</li>
      ))}
    </ul>
  );
}

/** The underlined "What AI sees" button and the dialog it opens. */
export function WhatAiSeesLink() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const titleId = useId();
  return (
    <>
      <button type="button" className="ai-link" onClick={() => setOpen(true)}>
        {t("ai.sees.link")}
      </button>
      {open && (
        <Dialog labelledBy={titleId} onClose={() => setOpen(false)}>
          <h2 id={titleId} className="ai-dialog-title">
            {t("ai.sees.link")}
          </h2>
          <section>
            <h3 className="ai-sees-heading">{t("ai.sees.sent")}</h3>
            <List items={t("ai.sees.sentItems", { returnObjects: true })} />
          </section>
          <section>
            <h3 className="ai-sees-heading">{t("ai.sees.never")}</h3>
            <List items={t("ai.sees.neverItems", { returnObjects: true })} />
          </section>
          <p className="ai-muted">{t("ai.sees.note")}</p>
          <div className="ai-dialog-buttons">
            <Button variant="primary" autoFocus onClick={() => setOpen(false)}>
              {t("settings.done")}
            </Button>
          </div>
        </Dialog>
      )}
    </>
  );
}
