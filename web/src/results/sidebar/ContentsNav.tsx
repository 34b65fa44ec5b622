import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue } from "recoil";
import { useRescan } from "../../scan/useRescan";
import { computingSizesAtom, currentPathSelector, stackAtom, useNavigateBack } from "../../core/store";
import { focusLanding, focusLost } from "../../ui/focusLanding";
import { useBusyButton } from "../../ui/useBusyButton";
import { ArrowLeftIcon, RescanIcon } from "./icons";

/** Back out of the folder in view, or measure it again. */
export function ContentsNav() {
  const { t } = useTranslation();
  const stack = useRecoilValue(stackAtom);
  const current = useRecoilValue(currentPathSelector);
  const computing = useRecoilValue(computingSizesAtom);
  const back = useNavigateBack();
  const rescan = useRescan();
  // Pressed, it stays focused through the scan it starts.
  const rescanButton = useBusyButton(computing, () => {
    if (current !== null) void rescan(current);
  });
  // Back out of the last level takes the button away with it; focus then
  // goes to the contents list, at the row it came from.
  const backGoesWithFocus = useRef(false);
  useLayoutEffect(() => {
    if (stack.length > 0 || !backGoesWithFocus.current) return;
    backGoesWithFocus.current = false;
    if (focusLost()) focusLanding("contents", "breadcrumb");
  }, [stack.length]);
  if (stack.length === 0 && current === null) return null;
  return (
    <div className="contents-nav">
      {stack.length > 0 && (
        <button
          type="button"
          className="nav-button nav-back"
          onClick={(event) => {
            backGoesWithFocus.current = stack.length === 1 && document.activeElement === event.currentTarget;
            back();
          }}
        >
          <ArrowLeftIcon className="flip-rtl" />
          <span>{t("actions.back")}</span>
        </button>
      )}
      {current !== null && (
        <button
          type="button"
          className="nav-button nav-button-end"
          {...rescanButton}
        >
          <RescanIcon />
          <span>{t("actions.rescan")}</span>
        </button>
      )}
    </div>
  );
}
