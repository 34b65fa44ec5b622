import type { ReactNode } from "react";

export interface TargetOptionProps {
  icon: ReactNode;
  iconLabel: string;
  name: string;
  hint: string;
  /** The hint is a path: monospace, always left to right. */
  hintIsPath?: boolean;
  selected: boolean;
  onClick: () => void;
}

/** One choice of the scan target list: a full-width pressable button. */
export function TargetOption({ icon, iconLabel, name, hint, hintIsPath, selected, onClick }: TargetOptionProps) {
  return (
    <button
      type="button"
      className={["target-option", selected && "target-option-selected"].filter(Boolean).join(" ")}
      aria-pressed={selected}
      onClick={(e) => {
        e.preventDefault();
        onClick();
      }}
    >
      <span className="target-option-icon" role="img" aria-label={iconLabel}>
        {icon}
      </span>
      <span className="target-option-text">
        <span className="target-option-name">{name}</span>
        <span className={["target-option-hint", hintIsPath && "target-option-path"].filter(Boolean).join(" ")} dir={hintIsPath ? "ltr" : undefined}>
          {hint}
        </span>
      </span>
      <span className="target-option-mark" aria-hidden="true" />
    </button>
  );
}

const iconProps = {
  width: 20,
  height: 20,
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.8,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": true,
};

export function PlugIcon() {
  return (
    <svg {...iconProps}>
      <path d="M9 2v5M15 2v5M6 7h12v4a6 6 0 0 1-12 0V7zM12 17v5" />
    </svg>
  );
}

export function DiskStackIcon() {
  return (
    <svg {...iconProps}>
      <rect x="3" y="4" width="18" height="6" rx="2" />
      <rect x="3" y="14" width="18" height="6" rx="2" />
      <path d="M7 7h.01M7 17h.01" />
    </svg>
  );
}

export function PlusIcon() {
  return (
    <svg {...iconProps}>
      <path d="M12 5v14M5 12h14" />
    </svg>
  );
}
