import { useTranslation } from "react-i18next";
import { formatBytes } from "../../ui/formatBytes";
import { hasUnknownSize, type ProcessedNode } from "../../core/layout";
import { PathText } from "./PathText";

/** The folder in view: its name, full path and size. */
export function ContentsHeader({ node }: { node: ProcessedNode }) {
  const { t } = useTranslation();
  const unknown = hasUnknownSize(node);
  return (
    <header className="contents-header">
      {/* The name keeps its own direction ("/home/user", ".cache") without
          moving the heading off the page's start edge. */}
      <h2 className="contents-title">
        <bdi>{node.name}</bdi>
      </h2>
      {node.name !== node.fullPath && <PathText className="contents-path mono" path={node.fullPath} />}
      <div className={unknown ? "contents-size contents-size-unknown tabular" : "contents-size tabular"}>
        {unknown ? t("unreadable.unknownSize") : formatBytes(node.displaySize)}
      </div>
    </header>
  );
}
