import { pathSeparator } from "../../platform";

/** A full path that may break at any character, read left to right in every language. */
export function PathText({ path, className }: { path: string; className?: string }) {
  const pieces = path.split(pathSeparator);
  return (
    <span className={["path-text", className].filter(Boolean).join(" ")} dir="ltr" title={path}>
      {pieces.map((piece, i) => (
        <span className="path-piece" key={i}>
          {i > 0 ? pathSeparator : ""}
          {piece}
        </span>
      ))}
    </span>
  );
}
