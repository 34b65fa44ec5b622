// The small line icons of the sidebar, drawn in the current text colour.
import type { ReactNode } from "react";
import { LineIcon } from "../../ui/LineIcon";

function Icon({ size, children, className }: { size?: number; children: ReactNode; className?: string }) {
  return (
    <LineIcon size={size} className={className} box={16} strokeWidth={1.4}>
      {children}
    </LineIcon>
  );
}

export function TrashIcon({ filled = false, size }: { filled?: boolean; size?: number }) {
  return (
    <Icon size={size}>
      <path d="M2.5 4h11M6 4V2.5h4V4" />
      <path d="M3.8 4l.7 9.5h7l.7-9.5" fill={filled ? "currentColor" : "none"} />
      {!filled && <path d="M6.8 6.5v4.5M9.2 6.5v4.5" />}
    </Icon>
  );
}

export function LockIcon({ size }: { size?: number }) {
  return (
    <Icon size={size}>
      <rect x={3.5} y={7} width={9} height={6.5} rx={1.5} />
      <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
    </Icon>
  );
}

export function QuestionIcon() {
  return (
    <Icon>
      <circle cx={8} cy={8} r={6} />
      <path d="M6.3 6.3a1.8 1.8 0 1 1 2.4 1.7c-.5.2-.7.6-.7 1.1v.3M8 11.4v.1" />
    </Icon>
  );
}

export function FolderOpenIcon() {
  return (
    <Icon>
      <path d="M2 4.5V12a1 1 0 0 0 1 1h10a1 1 0 0 0 1-1V6a1 1 0 0 0-1-1H8L6.5 3.5H3a1 1 0 0 0-1 1Z" />
      <path d="M8.5 8h3m0 0-1.3-1.3M11.5 8l-1.3 1.3" />
    </Icon>
  );
}

export function EyeOffIcon() {
  return (
    <Icon>
      <path d="M2 8s2.2-4 6-4 6 4 6 4-2.2 4-6 4-6-4-6-4Z" />
      <circle cx={8} cy={8} r={1.8} />
      <path d="M3 13 13 3" />
    </Icon>
  );
}

export function MoreIcon() {
  return (
    <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden="true" fill="currentColor">
      <circle cx={3.5} cy={8} r={1.3} />
      <circle cx={8} cy={8} r={1.3} />
      <circle cx={12.5} cy={8} r={1.3} />
    </svg>
  );
}

export function ArrowLeftIcon({ className }: { className?: string }) {
  return (
    <Icon className={className}>
      <path d="M13 8H3m0 0 4-4M3 8l4 4" />
    </Icon>
  );
}

export function RescanIcon() {
  return (
    <Icon>
      <path d="M13 8a5 5 0 1 1-1.5-3.6M13 2.5v2.5h-2.5" />
    </Icon>
  );
}

export function SparkleIcon() {
  return (
    <Icon size={14}>
      <path d="M8 2.5 9.2 6.8 13.5 8 9.2 9.2 8 13.5 6.8 9.2 2.5 8 6.8 6.8Z" />
    </Icon>
  );
}

export function CrossIcon() {
  return (
    <Icon size={12}>
      <path d="M4 4l8 8M12 4l-8 8" />
    </Icon>
  );
}
