// The hidden items, newest first, each with a way to show it again.
import { useTranslation } from "react-i18next";
import { useRecoilValue } from "recoil";
import { formatBytes } from "../../ui/formatBytes";
import { modifierKeyLabel } from "../../platform";
import type { ProcessedNode } from "../../core/layout";
import { ignoredAtom, processedTreeSelector, useRestoreExcluded } from "../../core/store";
import { useFocusHandOn } from "../../ui/useFocusHandOn";
import { CrossIcon } from "./icons";
import { PathText } from "./PathText";

export function ShowAgainButton({ onClick }: { onClick: () => void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      className="show-again"
      aria-label={t("sidebar.showAgain")}
      title={t("sidebar.showAgain")}
      onClick={onClick}
    >
      <CrossIcon />
    </button>
  );
}

export interface HiddenItemRowProps {
  node: ProcessedNode | null;
  path: string;
  onShowAgain: (path: string) => void;
}

export function HiddenItemRow({ node, path, onShowAgain }: HiddenItemRowProps) {
  return (
    <li className="hidden-row">
      <ShowAgainButton onClick={() => onShowAgain(path)} />
      <div className="hidden-row-text">
        <PathText className="hidden-path" path={path} />
        {node && <div className="hidden-size mono tabular">{formatBytes(node.total_size)}</div>}
      </div>
    </li>
  );
}

export function HiddenTab() {
  const { t } = useTranslation();
  const ignored = useRecoilValue(ignoredAtom);
  const tree = useRecoilValue(processedTreeSelector);
  const restore = useRestoreExcluded();
  // A row shown again leaves with its button: the row in its place takes the
  // focus, else the one before, else the open tab's own button.
  const handOn = useFocusHandOn<HTMLUListElement>(".show-again", () => document.querySelector<HTMLElement>(".sidebar-tab-open"));
  if (ignored.length === 0) {
    return (
      <div className="hidden-help">
        <h3>{t("exclude.title")}</h3>
        <ul>
          <li>{t("exclude.method1", { key: modifierKeyLabel })}</li>
          <li>{t("exclude.method2")}</li>
          <li>{t("exclude.method3")}</li>
        </ul>
      </div>
    );
  }
  return (
    <ul className="c-excluded-items" {...handOn}>
      {[...ignored].reverse().map((path) => (
        <HiddenItemRow
          key={path}
          path={path}
          node={tree?.nodesByFullPath.get(path) ?? null}
          onShowAgain={(p) => void restore(p)}
        />
      ))}
    </ul>
  );
}
