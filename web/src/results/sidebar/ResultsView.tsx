// The screen of a scan: the resizable sidebar and the chart pane.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue, useSetRecoilState } from "recoil";
import { pathState } from "../../core/store/startState";
import { Spinner } from "../../ui/Spinner";
import { Breadcrumb } from "../chart/Breadcrumb";
import { SunburstView } from "../chart/SunburstView";
import {
  chartPaneAtom,
  computingSizesAtom,
  currentNodeSelector,
  currentPathSelector,
  currentSvgTreeSelector,
  processedTreeSelector,
} from "../../core/store";
import { useItemMenu } from "./itemActions";
import { keyPath } from "../../core/layout";
import { LookAlikeNotice } from "./LookAlikeNotice";
import { Sidebar } from "./Sidebar";
import { SidebarResizeHandle } from "./SidebarResizeHandle";
import { clampSidebarWidth, readChosenSidebarWidth, writeSidebarWidth } from "./sidebarWidth";
import "./sidebar.css";
import { isolatePath } from "../../ui/bidi";
import { useBoxWatch } from "../../ui/useBoxWatch";
import { folderChanged } from "../../ui/focusOwner";

/** Publishes the chart pane's centre and width for the toast and the trash bar, and its box for the explanation panel. */
function useChartPaneGeometry(pane: HTMLElement | null): void {
  const setPaneBox = useSetRecoilState(chartPaneAtom);
  const publish = useCallback(
    (element: HTMLElement) => {
      const box = element.getBoundingClientRect();
      const root = document.documentElement.style;
      root.setProperty("--chart-center-x", `${box.left + box.width / 2}px`);
      root.setProperty("--chart-width", `${box.width}px`);
      setPaneBox((was) => (was && was.left === box.left && was.width === box.width ? was : { left: box.left, width: box.width }));
    },
    [setPaneBox],
  );
  const clear = useCallback(() => {
    const root = document.documentElement.style;
    root.removeProperty("--chart-center-x");
    root.removeProperty("--chart-width");
    setPaneBox(null);
  }, [setPaneBox]);
  useBoxWatch(pane, publish, clear, true);
}

function ChartArea() {
  const { t } = useTranslation();
  const node = useRecoilValue(currentNodeSelector);
  const computing = useRecoilValue(computingSizesAtom);
  const arcs = useRecoilValue(currentSvgTreeSelector);
  const tree = useRecoilValue(processedTreeSelector);
  const currentPath = useRecoilValue(currentPathSelector);
  const chosenPath = useRecoilValue(pathState);
  const itemMenu = useItemMenu();
  const [area, setArea] = useState<HTMLDivElement | null>(null);

  if (node !== null && (!computing || node.displaySize > 0 || node.unreadable_count > 0)) {
    return (
      <div className="chart-area" ref={setArea} aria-busy={computing}>
        <SunburstView arcs={arcs} area={area} onItemMenu={(event, path) => void itemMenu(event, path)} />
      </div>
    );
  }
  if (computing) {
    return (
      <div className="chart-message" role="progressbar" aria-label={t("toast.scanning")}>
        <Spinner text={t("toast.scanning")} />
        <div className="chart-scanning-path mono" dir="ltr">
          {currentPath === null ? chosenPath : keyPath(currentPath)}
        </div>
      </div>
    );
  }
  if (tree !== null) {
    return <p className="chart-message">{t("app.deletedOrSmall", { path: isolatePath(keyPath(currentPath ?? "")) })}</p>;
  }
  return (
    <div className="chart-message">
      <Spinner />
    </div>
  );
}

/** Tells the focus owner when the folder in view changes, whatever changed it. */
function useFolderChangeFocus(): void {
  const current = useRecoilValue(currentPathSelector);
  const was = useRef(current);
  useLayoutEffect(() => {
    const before = was.current;
    was.current = current;
    if (before !== null && current !== null && before !== current) folderChanged();
  }, [current]);
}

export function ResultsView() {
  // The user's width is kept as chosen; a narrow window only narrows what is
  // shown, and widening it again brings the chosen width back.
  const [chosen, setChosen] = useState(readChosenSidebarWidth);
  const [innerWidth, setInnerWidth] = useState(() => window.innerWidth);
  const width = clampSidebarWidth(chosen, innerWidth);
  const [sidebar, setSidebar] = useState<HTMLDivElement | null>(null);
  const [pane, setPane] = useState<HTMLDivElement | null>(null);
  const resize = useCallback((next: number, done: boolean) => {
    setChosen(next);
    if (done) writeSidebarWidth(next);
  }, []);
  useEffect(() => {
    const onResize = () => setInnerWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  useChartPaneGeometry(pane);
  useFolderChangeFocus();

  return (
    <div className="results-view">
      <div className="sidebar-box" ref={setSidebar} style={{ width: `${width}px` }}>
        <Sidebar className="sidebar-full" />
        <SidebarResizeHandle width={width} onResize={resize} sidebar={sidebar} />
      </div>
      <div className="chart-pane" ref={setPane}>
        <Breadcrumb />
        <ChartArea />
      </div>
      <LookAlikeNotice />
    </div>
  );
}
