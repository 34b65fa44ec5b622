import { render, screen, waitFor } from "@testing-library/react";
import { RecoilRoot } from "recoil";
import { describe, expect, it, vi } from "vitest";
import "../i18n/i18n";
import { MainWindow } from "./MainWindow";
import { scaled } from "../../test/timeScale";

describe("MainWindow", () => {
  it("shows the start screen over the results while a scan is being configured", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { container } = render(
      <RecoilRoot>
        <MainWindow />
      </RecoilRoot>,
    );
    expect(screen.getByRole("heading", { name: "What's using your disk?" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Settings" })).toBeNull();
    // The results' script is asked for after the first frame; it still comes.
    await waitFor(() => expect(container.querySelector(".main-layer[inert]")?.childElementCount).toBeGreaterThan(0), {
      timeout: scaled(10_000),
    });
    // The targets show once the start screen's calls (unanswered here) have
    // given up; their warnings must land before the test file is torn down.
    expect(await screen.findByRole("button", { name: /Another folder/ })).toBeInTheDocument();
    // Those calls are all that may warn.
    const expected = ["asking whether the app is sandboxed failed", "listing the drives failed"];
    expect(warn.mock.calls.map(([text]) => text).filter((text) => !expected.includes(text))).toEqual([]);
    warn.mockRestore();
    // Mounting every screen of the window takes a while on a busy machine.
  }, 20_000);
});
