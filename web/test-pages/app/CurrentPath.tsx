// The probe's view of the results' current path, loaded apart like the
// results' selectors it reads, so the probe leaves the start screen's script
// as the program's.
import { useEffect } from "react";
import { useRecoilValue } from "recoil";
import { currentPathSelector } from "../../src/core/store/selectors";

export default function CurrentPath({ onChange }: { onChange: (path: string | null) => void }) {
  const path = useRecoilValue(currentPathSelector);
  useEffect(() => onChange(path), [path, onChange]);
  return null;
}
