// The hidden items, newest first, each with a way to show it again.
import { useTranslation } from "react-i18next";
import { useRecoilValue } from "recoil";
import { formatBytes } from "../../ui/formatBytes";
import { modifierKeyLabel } from "../../platform";
import type { ProcessedNode } from "../../core/layout";
import { ignoredAtom, processedTreeSelector, useRestoreExcluded } from "../../core/store";
import { focusProps } from "../../ui/focusOwner";
import { CrossIcon } from "./icons";
import { PathText } from "./PathText";

export function ShowAgainButton({ path, onClick }: { path: string; onClick: () => void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      className="show-again"
      {...focusProps("show-again", path)}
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
      <ShowAgainButton path={path} onClick={() => onShowAgain(path)} />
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
    <ul className="c-excluded-items">
      {[...ignored].reverse().map((path) => (
        <HiddenItemRow
          key={path}
          path={path}
          node={tree?.nodesByKey.get(path) ?? null}
          onShowAgain={(p) => void restore(p)}
        />
      ))}
    </ul>
  );
}
