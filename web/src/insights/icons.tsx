// Line icons of the AI screens; they take the text colour.
import { LineIcon } from "../ui/LineIcon";

export function InfoIcon({ size = 14 }: { size?: number }) {
  return (
    <LineIcon size={size}>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v5M12 8h.01" />
    </LineIcon>
  );
}

export function CircularArrowIcon({ size = 14 }: { size?: number }) {
  return (
    <LineIcon size={size}>
      <path d="M20 12a8 8 0 1 1-2.34-5.66M20 4v5h-5" />
    </LineIcon>
  );
}
