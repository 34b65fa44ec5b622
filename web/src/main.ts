// Placeholder until the real screens land: shows the product name and the
// version the shell reports (or the build's own, outside the shell).
import "./style.css";
import { getVersion, isShell } from "./shell";

const root = document.getElementById("root");
if (root) {
  const box = document.createElement("div");
  box.className = "placeholder";
  const title = document.createElement("h1");
  title.textContent = "Quillmere";
  const version = document.createElement("p");
  version.textContent = __APP_VERSION__;
  box.append(title, version);
  root.append(box);
  if (isShell()) {
    getVersion().then(
      (v) => (version.textContent = v),
      () => {},
    );
  }
}
