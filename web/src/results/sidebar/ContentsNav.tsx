import { useTranslation } from "react-i18next";
import { useRecoilValue } from "recoil";
import { useRescan } from "../../scan/useRescan";
import { keyPath } from "../../core/layout";
import { computingSizesAtom, currentPathSelector, stackAtom, useNavigateBack } from "../../core/store";
import { landingProps } from "../../ui/focusLanding";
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
    if (current !== null) void rescan(keyPath(current));
  });
  if (stack.length === 0 && current === null) return null;
  return (
    <div className="contents-nav">
      {stack.length > 0 && (
        // Where focus lands in an empty folder; out of the last level, Back
        // goes and focus lands on the row it came from.
        <button type="button" className="nav-button nav-back" {...landingProps("back")} onClick={back}>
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
