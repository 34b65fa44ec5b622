import { act, screen } from "@testing-library/react";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { backendApi } from "../api";
import "../i18n/i18n";
import { bootstrap, rootForQuery } from "./bootstrap";

describe("which root a page address asks for", () => {
  it.each([
    ["", "main"],
    ["?", "main"],
    ["?settings", "settings"],
    ["?settings=1", "settings"],
    ["?settings=", "settings"],
    ["?a=1&settings&b=2", "settings"],
    ["?lang=de", "main"],
    ["?settingsx", "main"],
    ["?x=settings", "main"],
  ])("%j → %s", (query, root) => {
    expect(rootForQuery(query)).toBe(root);
  });
});

describe("the bootstrap", () => {
  beforeAll(async () => {
    // Answered at once: with no back end the question's retries would still
    // be logging while the test file closes.
    vi.spyOn(backendApi, "isSandboxed").mockResolvedValue(false);
    window.history.replaceState(null, "", "/?other=1&settings");
    document.body.innerHTML = "";
    const root = document.createElement("div");
    root.id = "root";
    document.body.append(root);
    await act(async () => bootstrap());
  });

  afterAll(() => {
    window.history.replaceState(null, "", "/");
  });

  it("mounts the settings root for a settings address", () => {
    expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
    expect(screen.queryByText("What's using your disk?")).toBeNull();
  });

  it.each([
    ["an empty area", () => document.body, true],
    ["a heading", () => screen.getByRole("heading", { name: "Settings" }), true],
    ["a button", () => appended(document.createElement("button")), true],
    ["an input", () => appended(document.createElement("input")), false],
    ["a text area", () => appended(document.createElement("textarea")), false],
    ["text inside an editable element", () => {
      const box = appended(document.createElement("div"));
      box.setAttribute("contenteditable", "true");
      const span = document.createElement("span");
      box.append(span);
      return span;
    }, false],
    ["an element whose editing is switched off", () => {
      const box = appended(document.createElement("div"));
      box.setAttribute("contenteditable", "false");
      return box;
    }, true],
  ])("a right-click on %s: browser menu suppressed = %s", (_, target, suppressed) => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    target().dispatchEvent(e);
    expect(e.defaultPrevented).toBe(suppressed);
  });
});

function appended<T extends HTMLElement>(el: T): T {
  document.body.append(el);
  return el;
}
