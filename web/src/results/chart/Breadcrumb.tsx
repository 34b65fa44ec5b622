// The path from the scan root to the folder in the centre; each level is a
// button that brings that folder back to the centre.
import { useState } from "react";
import { useRecoilValue } from "recoil";
import type { ProcessedNode } from "../../core/layout";
import { currentNodeSelector, useBreadcrumb } from "../../core/store";
import { landingProps } from "../../ui/focusLanding";
import { focusProps } from "../../ui/focusOwner";
import { useBoxWatch } from "../../ui/useBoxWatch";
import "./chart.css";

function Chevron() {
  return (
    <svg className="breadcrumb-chevron" width={12} height={12} viewBox="0 0 12 12" aria-hidden="true">
      <path d="M4.5 2.5 8 6l-3.5 3.5" fill="none" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

/**
 * Publishes how far down the breadcrumb reaches (`--breadcrumb-bottom`, px
 * from the window's top), so that the cards floating over the chart keep
 * below it in a short window; removed when it goes away.
 */
function publishBottom(nav: HTMLElement): void {
  document.documentElement.style.setProperty("--breadcrumb-bottom", `${nav.getBoundingClientRect().bottom}px`);
}

function clearBottom(): void {
  document.documentElement.style.removeProperty("--breadcrumb-bottom");
}

export function Breadcrumb() {
  const node = useRecoilValue(currentNodeSelector);
  const go = useBreadcrumb();
  const [nav, setNav] = useState<HTMLElement | null>(null);
  useBoxWatch(nav, publishBottom, clearBottom, true);
  if (!node) return null;
  const chain: ProcessedNode[] = [];
  for (let n: ProcessedNode | null = node; n; n = n.parent) chain.unshift(n);
  return (
    <nav ref={setNav} className="breadcrumb">
      {chain.map((entry, i) => (
        <span className="breadcrumb-entry" key={entry.key}>
          {i > 0 && <Chevron />}
          <button
            type="button"
            {...focusProps("crumb", entry.key)}
            {...(i === chain.length - 1 ? landingProps("breadcrumb") : {})}
            className={i === chain.length - 1 ? "breadcrumb-button breadcrumb-current" : "breadcrumb-button"}
            // The root's name is its path, read left to right; a folder's
            // name keeps the direction of its own first letter.
            dir={i === 0 ? "ltr" : "auto"}
            onClick={() => void go(entry.key)}
          >
            {entry.name}
          </button>
        </span>
      ))}
    </nav>
  );
}
