// The AI screens mounted by the main window and the sidebar. Explanations,
// suggestions and the hide confirmation are not built yet: they show nothing.

export function ExplainPanel() {
  return null;
}

export function HideDialog() {
  return null;
}

export function SuggestionsPanel() {
  return null;
}
