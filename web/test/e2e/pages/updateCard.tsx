// A rig-only page: one update card in the state the address names, over an
// empty window, so each look can be measured and photographed. Inside the
// real main window the card only appears when the shell's updater answers.
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "../../../src/styles/index.css";
import "../../../src/i18n/i18n";
import "../../../src/theme/theme";
import "../../../src/updates/updateCard.css";
import { createRoot } from "react-dom/client";
import { UpdateCardView, type UpdateCardActions, type UpdateCardState } from "../../../src/updates";

const query = new URLSearchParams(window.location.search);
const version = query.get("version") ?? "1.2.0";
const percentParam = query.get("percent");
const percent = percentParam === null ? null : Number(percentParam);

const states: Record<string, UpdateCardState> = {
  checking: { kind: "checking" },
  upToDate: { kind: "upToDate", current: "1.0.2" },
  failed: { kind: "failed" },
  available: { kind: "available", version, current: "1.0.2" },
  manual: { kind: "manual", version },
  downloading: { kind: "downloading", version, percent },
  ready: { kind: "ready", version },
};

// The buttons only report what was pressed.
const pressed = (name: string) => () => {
  document.body.dataset.pressed = name;
};
const actions: UpdateCardActions = {
  close: pressed("close"),
  update: pressed("update"),
  restart: pressed("restart"),
  later: pressed("later"),
  downloadPage: pressed("downloadPage"),
  retry: pressed("retry"),
};

const state = states[query.get("kind") ?? "available"] ?? states.available;
createRoot(document.getElementById("root")!).render(<UpdateCardView state={state} actions={actions} />);
