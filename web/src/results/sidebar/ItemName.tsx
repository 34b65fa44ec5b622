import { useTranslation } from "react-i18next";
import type { ProcessedNode } from "../../core/layout";

/** Characters before the extension's dot that always stay visible with it. */
const TAIL_STEM = 5;
/** Fewer characters than this in front of the tail: the name is cut as a whole. */
const MIN_FRONT = 4;

/**
 * Splits a file name into a front that may be cut and a tail that is always
 * shown: the extension with the five characters before it. Null when the
 * name has no extension or too short a front.
 */
export function splitFileName(name: string): { front: string; tail: string } | null {
  const dot = name.lastIndexOf(".");
  if (dot < 1) return null;
  const cut = Math.max(0, dot - TAIL_STEM);
  const front = name.slice(0, cut);
  if (front.length < MIN_FRONT) return null;
  return { front, tail: name.slice(cut) };
}

export function ItemName({ node }: { node: ProcessedNode }) {
  const { t } = useTranslation();
  if (node.group) {
    return (
      <span className="item-name">
        <span className="item-name-cut" dir="auto">
          {node.name}
        </span>
        <span className="item-name-count">
          {" · "}
          {t(node.group === "files" ? "files.count" : "items.count", { count: node.file_count })}
        </span>
      </span>
    );
  }
  const split = node.is_file ? splitFileName(node.name) : null;
  if (split === null) {
    return (
      <span className="item-name">
        <span className="item-name-cut" dir="auto">
          {node.name}
        </span>
      </span>
    );
  }
  return (
    // The name's own direction keeps front and tail in reading order on a
    // right-to-left page.
    <span className="item-name" dir="auto">
      <span className="item-name-cut">{split.front}</span>
      <span className="item-name-tail">{split.tail}</span>
    </span>
  );
}
