import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { LANDINGS, type Landing } from "./focusLanding";
import { folderChanged, installFocusOwner, itemsLeaving, ownFocusProps, rememberFocus, restoreFocus } from "./focusOwner";

// A small view as the page draws it: the breadcrumb's crumb, a list of rows
// named to the owner (one of them with a button inside), a marked list of
// like buttons, and a dialog outside the view.
const fixture = `
  <nav><button data-focus-kind="crumb" data-focus-item="/r" data-focus-landing="breadcrumb">r</button></nav>
  <button data-focus-kind="tab" data-focus-item="nodes" data-focus-landing="tab">Contents</button>
  <button data-focus-landing="back">Back</button>
  <div role="grid">
    <div role="row" tabindex="0" data-focus-kind="row" data-focus-item="/r/a" data-focus-landing="contents">a</div>
    <div role="row" tabindex="-1" data-focus-kind="row" data-focus-item="/r/b">b<button tabindex="-1" data-focus-kind="hide" data-focus-item="/r/b">hide b</button></div>
    <div role="row" tabindex="-1" data-focus-kind="row" data-focus-item="/r/c">c</div>
    <div role="row" tabindex="-1" data-focus-kind="row" data-focus-item="/r/d">d</div>
  </div>
  <ul>
    <li><button data-focus-kind="unmark" data-focus-item="/r/a">× a</button></li>
    <li><button data-focus-kind="unmark" data-focus-item="/r/b">× b</button></li>
    <li><button data-focus-kind="unmark" data-focus-item="/r/c">× c</button></li>
  </ul>`;

let view: HTMLElement;
let dialog: HTMLButtonElement;

beforeEach(() => {
  view = document.createElement("div");
  view.innerHTML = fixture;
  dialog = document.createElement("button");
  dialog.textContent = "in a dialog";
  document.body.append(view, dialog);
  onTestFinished(installFocusOwner(view));
});

afterEach(() => {
  document.body.replaceChildren();
});

const row = (item: string) => view.querySelector<HTMLElement>(`[data-focus-kind="row"][data-focus-item="/r/${item}"]`)!;
const unmark = (item: string) => view.querySelector<HTMLElement>(`[data-focus-kind="unmark"][data-focus-item="/r/${item}"]`)!;
/** Who holds focus, by the fixture's texts. */
const focused = () => (document.activeElement === document.body ? "the page" : (document.activeElement?.textContent ?? ""));
/** The owner sees the page's changes as microtasks, before the next task (a key). */
const afterChange = () => Promise.resolve().then(() => Promise.resolve());

/** A fresh element drawn for the same item as `el`. */
function redraw(el: HTMLElement): void {
  const again = el.cloneNode(true) as HTMLElement;
  el.replaceWith(again);
}

describe("when the focused control leaves", () => {
  it.each([
    { what: "removed: the like control after it", from: () => row("c"), change: () => row("c").remove(), lands: "d" },
    {
      what: "removed with the one before it: still the one that followed it, not the one now at its index",
      from: () => row("c"),
      change: () => (row("b").remove(), row("c").remove()),
      lands: "d",
    },
    { what: "the last of its kind removed: the one before it", from: () => row("d"), change: () => row("d").remove(), lands: "c" },
    { what: "drawn again for the same item: the new one", from: () => row("c"), change: () => redraw(row("c")), lands: "c" },
    { what: "hidden", from: () => row("c"), change: () => (row("c").hidden = true), lands: "d" },
    { what: "not displayed", from: () => row("c"), change: () => (row("c").style.display = "none"), lands: "d" },
    { what: "made inert", from: () => row("c"), change: () => row("c").setAttribute("inert", ""), lands: "d" },
    { what: "disabled", from: () => unmark("b"), change: () => unmark("b").setAttribute("disabled", ""), lands: "× c" },
    { what: "a button of a row that leaves: the row after that row", from: () => view.querySelector<HTMLElement>('[data-focus-kind="hide"]')!, change: () => row("b").remove(), lands: "c" },
    { what: "a button gone from a row that stays: that row", from: () => view.querySelector<HTMLElement>('[data-focus-kind="hide"]')!, change: () => view.querySelector('[data-focus-kind="hide"]')!.remove(), lands: "b" },
    { what: "every like control gone: the view's landing", from: () => unmark("b"), change: () => view.querySelector("ul")!.remove(), lands: "a" },
  ])("$what", async ({ from, change, lands }) => {
    from().focus();
    change();
    await afterChange();
    expect(focused()).toBe(lands);
  });

  it("leaves focus alone while it is elsewhere, outside the view (a dialog)", async () => {
    row("c").focus();
    dialog.focus();
    row("c").remove();
    await afterChange();
    expect(document.activeElement).toBe(dialog);
  });

  it("takes focus back to its control from a press on something that takes none", async () => {
    row("c").focus();
    row("c").blur();
    await afterChange();
    expect(focused()).toBe("c");
  });

  it("does nothing while the view is behind a modal dialog", async () => {
    row("c").focus();
    view.setAttribute("inert", "");
    row("c").remove();
    await afterChange();
    expect(focused()).toBe("the page");
  });
});

describe("a layer over the view that places focus on its own (the start screen)", () => {
  // As the page draws it: what it covers inert, a toast over it still live
  // (before it in the document), the layer holding focus itself as it opens.
  let holder: HTMLElement;
  beforeEach(() => {
    for (const el of view.children) el.setAttribute("inert", "");
    const toast = document.createElement("button");
    toast.textContent = "toast";
    const layer = document.createElement("div");
    Object.entries(ownFocusProps).forEach(([k, v]) => layer.setAttribute(k, v));
    layer.innerHTML = '<div tabindex="-1"><button>Start</button><button>Cancel</button></div>';
    view.append(toast, layer);
    holder = layer.querySelector("div")!;
  });
  const button = (name: string) => [...view.querySelectorAll("button")].find((b) => b.textContent === name)!;
  const tab = (shift: boolean) => {
    const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    { what: "Shift+Tab from the layer itself, nothing over it, goes round to its last control", from: () => holder, toast: false, shift: true, lands: "Cancel" },
    { what: "Shift+Tab from the layer itself, the toast over it, is the browser's", from: () => holder, toast: true, shift: true, lands: null },
    { what: "Tab past its last control goes round to the first one left, over it", from: () => button("Cancel"), toast: true, shift: false, lands: "toast" },
    { what: "Shift+Tab from that one goes round to the layer's last", from: () => button("toast"), toast: true, shift: true, lands: "Cancel" },
    { what: "Tab between its controls is the browser's", from: () => button("Start"), toast: true, shift: false, lands: null },
    // Start unavailable (a start being saved), nothing over it: Cancel is the only stop.
    { what: "Tab on the only stop keeps focus on it", from: () => button("Cancel"), toast: false, startOff: true, shift: false, lands: "Cancel" },
    { what: "Shift+Tab on the only stop keeps focus on it", from: () => button("Cancel"), toast: false, startOff: true, shift: true, lands: "Cancel" },
  ])("$what", ({ from, toast, startOff, shift, lands }) => {
    button("toast").hidden = !toast;
    button("Start").disabled = startOff === true;
    const start = from();
    start.focus();
    // Where the owner takes the key, it moves focus itself; else the browser does.
    expect(tab(shift)).toBe(lands !== null);
    expect(document.activeElement).toBe(lands === null ? start : button(lands));
  });

  it.each([
    { what: "its first control", startOff: false, lands: () => button("Start") },
    { what: "the layer itself with no control to take it", startOff: true, cancelOff: true, lands: () => holder },
  ])("takes focus from a closing dialog whose opener over it has gone, rather than leave it on nothing: $what", ({ startOff, cancelOff, lands }) => {
    button("Start").disabled = startOff;
    button("Cancel").disabled = cancelOff === true;
    const mark = rememberFocus(button("toast"));
    button("toast").remove();
    dialog.focus();
    restoreFocus(mark);
    expect(document.activeElement).toBe(lands());
  });

  it("is left to hand focus on itself when it goes: no landing", async () => {
    button("Start").focus();
    view.querySelector(`[${Object.keys(ownFocusProps)[0]}]`)!.remove();
    await afterChange();
    expect(focused()).toBe("the page");
  });
});

describe("the view's landing", () => {
  const names: Record<Landing, string> = { contents: "a", back: "Back", tab: "Contents", breadcrumb: "r" };
  it.each(LANDINGS.map((first, i) => ({ first, missing: LANDINGS.slice(0, i) })))("$first when those before it are missing", async ({ first, missing }) => {
    for (const name of missing) view.querySelector(`[data-focus-landing="${name}"]`)!.remove();
    unmark("a").focus();
    view.querySelector("ul")!.remove();
    await afterChange();
    expect(focused()).toBe(names[first]);
  });
});

describe("items on their way out", () => {
  it("take no focus while still drawn: focus on one moves on, and the landing passes over them", async () => {
    row("b").focus();
    itemsLeaving(["/r/b"]);
    expect(focused()).toBe("c");
    // The list's landing row is leaving too: what follows it stands in.
    itemsLeaving(["/r/a", "/r/c"]);
    unmark("a").focus();
    view.querySelector("ul")!.remove();
    await afterChange();
    expect(focused()).toBe("d");
  });

  it("are forgotten once gone, so the same item drawn anew takes focus again", async () => {
    itemsLeaving(["/r/c"]);
    const c = row("c");
    c.remove();
    unmark("c").remove();
    await afterChange();
    row("b").after(c);
    c.focus();
    await afterChange();
    expect(focused()).toBe("c");
  });
});

describe("a layer's return target", () => {
  it.each([
    { what: "the control itself while it is there", change: () => {}, lands: "c" },
    { what: "the same item's control drawn anew", change: () => redraw(row("c")), lands: "c" },
    { what: "what took its place once it has gone", change: () => row("c").remove(), lands: "d" },
  ])("$what", ({ change, lands }) => {
    const mark = rememberFocus(row("c"));
    dialog.focus();
    change();
    restoreFocus(mark);
    expect(focused()).toBe(lands);
  });

  it("the given stand-in, else the landing, when nothing of it is left", () => {
    const mark = rememberFocus(unmark("b"));
    view.querySelector("ul")!.remove();
    restoreFocus(mark, view.querySelector<HTMLElement>('[data-focus-landing="back"]'));
    expect(focused()).toBe("Back");
    restoreFocus(null);
    expect(focused()).toBe("a");
  });

  it("outside the view: only that control, never a landing", () => {
    const mark = rememberFocus(dialog);
    dialog.remove();
    row("c").focus();
    restoreFocus(mark);
    expect(focused()).toBe("c");
  });
});

describe("after a folder change", () => {
  it("the control that made it keeps focus; any other gives it to the folder's row", () => {
    const crumb = view.querySelector<HTMLElement>('[data-focus-kind="crumb"]')!;
    crumb.focus();
    crumb.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    folderChanged();
    expect(focused()).toBe("r");
    // A press elsewhere (an arc of the chart) made it.
    view.querySelector("nav")!.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    folderChanged();
    expect(focused()).toBe("a");
  });

  it("with focus gone with the row that made it, lands on the folder's row", () => {
    row("c").focus();
    row("c").dispatchEvent(new Event("pointerdown", { bubbles: true }));
    row("c").remove();
    folderChanged();
    expect(focused()).toBe("a");
  });
});

describe("Tab at either end of the view", () => {
  const tab = (shift = false, key = "Tab") => {
    const event = new KeyboardEvent("keydown", { key, code: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    { what: "Tab on the last stop goes to the first", from: () => unmark("c"), shift: false, lands: "r", prevented: true },
    { what: "Shift+Tab on the first goes to the last", from: () => view.querySelector<HTMLElement>("nav button")!, shift: true, lands: "× c", prevented: true },
    // WebKitGTK names the key of Shift+Tab "Unidentified".
    { what: "Shift+Tab without a key name, on the Tab key, goes round too", from: () => view.querySelector<HTMLElement>("nav button")!, shift: true, key: "Unidentified", lands: "× c", prevented: true },
    { what: "Tab with stops after it is the browser's", from: () => unmark("a"), shift: false, lands: "× a", prevented: false },
    { what: "Tab from a row out of the tab order, stops after it, is the browser's", from: () => row("d"), shift: false, lands: "d", prevented: false },
  ])("$what", ({ from, shift, key, lands, prevented }) => {
    from().focus();
    expect(tab(shift, key)).toBe(prevented);
    expect(focused()).toBe(lands);
  });

  it("counts only stops that take focus: past the last shown one it goes round", () => {
    unmark("c").style.display = "none";
    unmark("b").setAttribute("disabled", "");
    unmark("a").focus();
    expect(tab()).toBe(true);
    expect(focused()).toBe("r");
  });

  it("leaves Tab alone behind a modal dialog and outside the view", () => {
    unmark("c").focus();
    view.setAttribute("inert", "");
    expect(tab()).toBe(false);
    view.removeAttribute("inert");
    dialog.focus();
    expect(tab()).toBe(false);
  });
});
