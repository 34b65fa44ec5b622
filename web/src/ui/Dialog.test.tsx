import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Dialog } from "./Dialog";

let root: HTMLElement;

beforeEach(() => {
  root = document.createElement("div");
  root.id = "root";
  document.body.append(root);
});

afterEach(() => {
  cleanup();
  root.remove();
});

// Two dialogs, the second opened from inside the first, over a page with an
// opener button inside #root.
function Page({ onCloseOuter = () => {}, onCloseInner = () => {} }) {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button onClick={() => setOuter(true)}>open</button>
      {outer && (
        <Dialog
          labelledBy="outer-title"
          onClose={() => {
            onCloseOuter();
            setOuter(false);
          }}
        >
          <h2 id="outer-title">Outer</h2>
          <input aria-label="name" />
          <button onClick={() => setInner(true)}>more</button>
          <button onClick={() => setOuter(false)}>close outer</button>
          {inner && (
            <Dialog
              labelledBy="inner-title"
              onClose={() => {
                onCloseInner();
                setInner(false);
              }}
            >
              <h2 id="inner-title">Inner</h2>
              <button onClick={() => setInner(false)}>close inner</button>
            </Dialog>
          )}
        </Dialog>
      )}
    </>
  );
}

function renderPage(props: Parameters<typeof Page>[0] = {}) {
  return render(<Page {...props} />, { container: root });
}

describe("Dialog", () => {
  it("is a labelled modal dialog outside the root, focusing its first button", async () => {
    const user = userEvent.setup();
    renderPage();
    await user.click(screen.getByRole("button", { name: "open" }));
    const dialog = screen.getByRole("dialog", { name: "Outer" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(root).not.toContainElement(dialog);
    expect(screen.getByRole("button", { name: "more" })).toHaveFocus();
  });

  it("keeps the root inert until the last of nested dialogs closes, then restores focus", async () => {
    const user = userEvent.setup();
    renderPage();
    const opener = screen.getByRole("button", { name: "open" });
    await user.click(opener);
    expect(root).toHaveAttribute("inert");
    await user.click(screen.getByRole("button", { name: "more" }));
    expect(screen.getByRole("button", { name: "close inner" })).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "close inner" }));
    expect(root).toHaveAttribute("inert");
    expect(screen.getByRole("button", { name: "more" })).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "close outer" }));
    expect(root).not.toHaveAttribute("inert");
    expect(opener).toHaveFocus();
  });

  it("returns focus to the opener when a child takes focus as it mounts", async () => {
    const user = userEvent.setup();
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>ask</button>
          {open && (
            <Dialog labelledBy="ask-title" onClose={() => setOpen(false)}>
              <h2 id="ask-title">Ask</h2>
              <button>go on</button>
              <button autoFocus onClick={() => setOpen(false)}>
                cancel
              </button>
            </Dialog>
          )}
        </>
      );
    }
    render(<Opener />, { container: root });
    const opener = screen.getByRole("button", { name: "ask" });
    for (const close of [() => user.click(screen.getByRole("button", { name: "cancel" })), () => user.keyboard("{Escape}")]) {
      await user.click(opener);
      expect(screen.getByRole("button", { name: "cancel" })).toHaveFocus();
      await close();
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(opener).toHaveFocus();
    }
  });

  it("a dialog that replaces another in one update returns focus to the first one's opener", async () => {
    const user = userEvent.setup();
    function Flow() {
      const [step, setStep] = useState<"none" | "confirm" | "result">("none");
      return (
        <>
          <button onClick={() => setStep("confirm")}>move</button>
          {step === "confirm" && (
            <Dialog labelledBy="confirm-title" onClose={() => setStep("none")}>
              <h2 id="confirm-title">Sure?</h2>
              <button onClick={() => setStep("result")}>yes</button>
            </Dialog>
          )}
          {step === "result" && (
            <Dialog labelledBy="result-title" onClose={() => setStep("none")}>
              <h2 id="result-title">Done</h2>
              <button onClick={() => setStep("none")}>close</button>
            </Dialog>
          )}
        </>
      );
    }
    render(<Flow />, { container: root });
    await user.click(screen.getByRole("button", { name: "move" }));
    await user.click(screen.getByRole("button", { name: "yes" }));
    expect(screen.getByRole("button", { name: "close" })).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "close" }));
    expect(root).not.toHaveAttribute("inert");
    expect(screen.getByRole("button", { name: "move" })).toHaveFocus();
  });

  it("leaves a root that was inert before it opened inert after it closes", async () => {
    const user = userEvent.setup();
    renderPage();
    const opener = screen.getByRole("button", { name: "open" });
    await user.click(opener);
    await user.click(screen.getByRole("button", { name: "close outer" }));
    root.setAttribute("inert", "");
    fireEvent.click(opener);
    fireEvent.click(screen.getByRole("button", { name: "close outer" }));
    expect(root).toHaveAttribute("inert");
  });

  it("Tab wraps from the last control to the first, Shift+Tab from the first to the last", async () => {
    const user = userEvent.setup();
    renderPage();
    await user.click(screen.getByRole("button", { name: "open" }));
    const first = screen.getByRole("textbox", { name: "name" });
    const last = screen.getByRole("button", { name: "close outer" });
    last.focus();
    await user.tab();
    expect(first).toHaveFocus();
    await user.tab({ shift: true });
    expect(last).toHaveFocus();
    // WebKitGTK names the key of Shift+Tab "Unidentified".
    first.focus();
    fireEvent.keyDown(first, { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(last).toHaveFocus();
  });

  it("Tab from the panel itself goes to the first control, skipping hidden ones", async () => {
    const user = userEvent.setup();
    render(
      <Dialog labelledBy="t" onClose={() => {}}>
        <h2 id="t">T</h2>
        <div style={{ display: "none" }}>
          <button>invisible</button>
        </div>
        <button disabled>off</button>
        <button>visible</button>
      </Dialog>,
      { container: root },
    );
    const visible = screen.getByRole("button", { name: "visible" });
    expect(visible).toHaveFocus();
    screen.getByRole("dialog").focus();
    await user.tab();
    expect(visible).toHaveFocus();
    await user.tab({ shift: true });
    expect(visible).toHaveFocus();
  });

  it("with nothing to focus, focus stays on the panel", async () => {
    const user = userEvent.setup();
    render(
      <Dialog labelledBy="t" onClose={() => {}}>
        <p id="t">Only text</p>
      </Dialog>,
      { container: root },
    );
    const panel = screen.getByRole("dialog");
    expect(panel).toHaveFocus();
    await user.tab();
    expect(panel).toHaveFocus();
  });

  it("Escape closes only the dialog that has the focus", async () => {
    const user = userEvent.setup();
    const onCloseOuter = vi.fn();
    const onCloseInner = vi.fn();
    renderPage({ onCloseOuter, onCloseInner });
    await user.click(screen.getByRole("button", { name: "open" }));
    await user.click(screen.getByRole("button", { name: "more" }));
    await user.keyboard("{Escape}");
    expect(onCloseInner).toHaveBeenCalledTimes(1);
    expect(onCloseOuter).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog", { name: "Outer" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(onCloseOuter).toHaveBeenCalledTimes(1);
  });

  it("a click on the overlay closes it, a click on the panel does not", async () => {
    const onClose = vi.fn();
    render(
      <Dialog labelledBy="t" onClose={onClose}>
        <h2 id="t">T</h2>
      </Dialog>,
      { container: root },
    );
    const panel = screen.getByRole("dialog");
    fireEvent.click(panel);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(panel.parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a press on the overlay of a dialog that stays open keeps focus in it", async () => {
    // Busy with its action: the overlay's click does not close it.
    render(
      <Dialog labelledBy="t" onClose={() => {}}>
        <h2 id="t">T</h2>
        <button>Working…</button>
      </Dialog>,
      { container: root },
    );
    const button = screen.getByRole("button", { name: "Working…" });
    expect(document.activeElement).toBe(button);
    await userEvent.click(screen.getByRole("dialog").parentElement!);
    expect(document.activeElement).toBe(button);
  });

  it("moves focus in again when its label changes and focus is outside", () => {
    const outside = document.createElement("button");
    document.body.append(outside);
    const view = render(
      <Dialog labelledBy="a" onClose={() => {}}>
        <h2 id="a">A</h2>
        <button>go</button>
      </Dialog>,
      { container: root },
    );
    outside.focus();
    view.rerender(
      <Dialog labelledBy="b" onClose={() => {}}>
        <h2 id="b">B</h2>
        <button>go</button>
      </Dialog>,
    );
    expect(screen.getByRole("button", { name: "go" })).toHaveFocus();
    outside.remove();
  });
});
