// Small line icons of the clean-up screens; they inherit the text colour.
import { LineIcon } from "../ui/LineIcon";

interface IconProps {
  size?: number;
  className?: string;
}

export function TrashIcon(props: IconProps) {
  return (
    <LineIcon {...props}>
      <path d="M4 6h16M9 6V4h6v2M6 6l1 14h10l1-14M10 10v6M14 10v6" />
    </LineIcon>
  );
}

export function CheckIcon(props: IconProps) {
  return (
    <LineIcon {...props}>
      <path d="M5 12.5l4.5 4.5L19 7.5" />
    </LineIcon>
  );
}

export function WarningIcon(props: IconProps) {
  return (
    <LineIcon {...props}>
      <path d="M12 3.5L2.5 20h19L12 3.5zM12 10v4.5M12 17.5v.01" />
    </LineIcon>
  );
}

export function CloseIcon(props: IconProps) {
  return (
    <LineIcon {...props}>
      <path d="M6 6l12 12M18 6L6 18" />
    </LineIcon>
  );
}

export function ChevronIcon({ down, ...props }: IconProps & { down: boolean }) {
  return <LineIcon {...props}>{down ? <path d="M6 9l6 6 6-6" /> : <path d="M6 15l6-6 6 6" />}</LineIcon>;
}
