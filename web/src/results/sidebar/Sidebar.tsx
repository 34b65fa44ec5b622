// The sidebar: the storage panel over three tabs.
import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue } from "recoil";
import { useAiAvailable, useResetReview } from "../../ai";
import { SuggestionsPanel, useReviewCount } from "../../insights";
import { StoragePanel } from "../../scan/storage/StoragePanel";
import { configuringState } from "../../core/store/startState";
import { computingSizesAtom, ignoredAtom } from "../../core/store";
import { useBusyButton } from "../../ui/useBusyButton";
import { useScrollRegion } from "../../ui/useScrollRegion";
import { landingProps } from "../../ui/focusLanding";
import { focusProps } from "../../ui/focusOwner";
import { ContentsNav } from "./ContentsNav";
import { ContentsTab } from "./ContentsTab";
import { HiddenTab } from "./HiddenTab";
import { useRowStops } from "./rowStops";
import { SparkleIcon } from "./icons";

export type SidebarTab = "nodes" | "suggestions" | "excluded";

function TabButton({ id, open, disabled, onOpen, children }: { id: SidebarTab; open: boolean; disabled: boolean; onOpen: () => void; children: ReactNode }) {
  const busy = useBusyButton(disabled, onOpen);
  return (
    <button
      type="button"
      className={open ? "sidebar-tab sidebar-tab-open" : "sidebar-tab"}
      aria-pressed={open}
      {...focusProps("tab", id)}
      {...(open ? landingProps("tab") : {})}
      {...busy}
    >
      {children}
    </button>
  );
}

export function Sidebar({ className }: { className?: string }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<SidebarTab>("nodes");
  const computing = useRecoilValue(computingSizesAtom);
  const configuring = useRecoilValue(configuringState);
  const ignored = useRecoilValue(ignoredAtom);
  const aiAvailable = useAiAvailable();
  const reviewCount = useReviewCount();
  const resetReview = useResetReview();
  // Outlives the Contents tab, so the list is entered where it was left.
  const rowStops = useRowStops();
  const tabName = { nodes: t("tabs.contents"), suggestions: t("tabs.suggestions"), excluded: t("tabs.excluded") };
  // Named after the open tab: it is what a keyboard user scrolls when nothing in it takes Tab.
  const body = useScrollRegion<HTMLDivElement>({ label: tabName[tab] });

  useEffect(() => {
    if (computing) setTab((open) => (open === "suggestions" ? "nodes" : open));
  }, [computing]);

  useEffect(() => {
    if (computing || configuring) resetReview();
  }, [computing, configuring, resetReview]);

  const tabButton = (id: SidebarTab, content: ReactNode, disabled = false) => (
    <TabButton id={id} open={tab === id} disabled={disabled} onOpen={() => setTab(id)}>
      {content}
    </TabButton>
  );

  return (
    <aside className={["sidebar", className].filter(Boolean).join(" ")}>
      <StoragePanel />
      <div className="sidebar-tabs">
        {tabButton("nodes", <span>{tabName.nodes}</span>)}
        {aiAvailable &&
          tabButton(
            "suggestions",
            <>
              <SparkleIcon />
              <span>{tabName.suggestions}</span>
              {reviewCount !== null && reviewCount > 0 && <span className="sidebar-pill tabular">{reviewCount}</span>}
            </>,
            computing,
          )}
        {tabButton(
          "excluded",
          <>
            <span>{tabName.excluded}</span>
            {ignored.length > 0 && <span className="sidebar-pill tabular">{ignored.length}</span>}
          </>,
        )}
      </div>
      {tab === "nodes" && <ContentsNav />}
      <div className="sidebar-body" aria-busy={computing} {...body}>
        {tab === "excluded" ? <HiddenTab /> : tab === "suggestions" ? <SuggestionsPanel /> : <ContentsTab stops={rowStops} />}
      </div>
    </aside>
  );
}
