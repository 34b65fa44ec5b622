// What the sidebar offers for a folder the scan could not read: why, and a
// way to measure it again with administrator rights.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilCallback, useRecoilValue } from "recoil";
import { backendApi } from "../../api";
import type { ProcessedNode } from "../../core/layout";
import { useSandboxed } from "../../core/backend";
import { computingSizesAtom, ignoredAtom, rootAtom, stackAtom } from "../../core/store/atoms";
import { Button } from "../../ui/Button";
import { errorText } from "../../ui/errorText";
import { isMac } from "../../platform";
import { measureAsAdmin, useSessionStore } from "../session";
import { clearAccessResume, pendingAccess, saveAccessResume } from "./accessResume";
import "./access.css";

export interface UnreadableAccessActionsProps {
  node: ProcessedNode;
}

function LockIcon() {
  return (
    <svg className="access-lock" width={20} height={20} viewBox="0 0 20 20" aria-hidden="true">
      <rect x={4} y={9} width={12} height={8} rx={2} fill="none" stroke="currentColor" strokeWidth={1.6} />
      <path d="M7 9V6.5a3 3 0 0 1 6 0V9" fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" />
    </svg>
  );
}

export function UnreadableAccessActions({ node }: UnreadableAccessActionsProps) {
  const { t } = useTranslation();
  // Without an answer the store text is the safe one: it offers no helper.
  const sandboxed = useSandboxed(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const computing = useRecoilValue(computingSizesAtom);
  const pending = useRecoilValue(pendingAccess);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const privacy = isMac && node.privacy_protected;

  const store = useSessionStore();
  const measureAdmin = async () => {
    setBusy(true);
    setError(null);
    const failure = await measureAsAdmin(store);
    if (!mounted.current) return;
    if (failure !== null) setError(failure);
    setBusy(false);
  };

  const grantAccess = useRecoilCallback(
    ({ snapshot }) =>
      async () => {
        setBusy(true);
        setError(null);
        const root = snapshot.getLoadable(rootAtom).getValue();
        if (root !== null) {
          saveAccessResume({
            root: root.name,
            stack: [...snapshot.getLoadable(stackAtom).getValue()],
            ignored: [...snapshot.getLoadable(ignoredAtom).getValue()],
            target: node.fullPath,
          });
        }
        try {
          await backendApi.requestFullDiskAccess({
            title: t("unreadable.grantAccess"),
            instruction: t("unreadable.dragInstruction"),
            footer: t("unreadable.panelFooter"),
            finder: t("unreadable.showInFinder"),
            done: t("actions.back"),
          });
        } catch (e) {
          clearAccessResume();
          if (mounted.current) setError(errorText(e));
        }
        if (mounted.current) setBusy(false);
      },
    [node.fullPath, t],
  );

  const text = sandboxed === true ? "unreadable.appStore" : privacy ? "unreadable.folderPrivacy" : "unreadable.folderAdmin";

  return (
    <section className="access-actions" aria-label={t("unreadable.title")}>
      <LockIcon />
      <p>{t(text)}</p>
      {sandboxed === false && (
        <Button
          className="access-button"
          disabled={busy || (!privacy && computing)}
          onClick={() => void (privacy ? grantAccess() : measureAdmin())}
        >
          {busy && <span className="spinner-ring animate-spin access-ring" aria-hidden="true" />}
          {t(privacy ? "unreadable.grantAccess" : "unreadable.scanAsAdmin")}
        </Button>
      )}
      {pending && node.privacy_protected && <p className="access-note">{t("unreadable.afterGrant")}</p>}
      {error !== null && (
        <p className="access-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
