import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { RecoilRoot } from "recoil";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../i18n/i18n";
import { AnalyticsClient } from "../analytics/AnalyticsClient";
import { backendApi } from "../api/backend";
import { storePageAddress } from "./links";
import { SettingsWindow } from "./SettingsWindow";

// No shell global in this file: the settings page runs in an ordinary browser.
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function mount() {
  vi.spyOn(backendApi, "isSandboxed").mockResolvedValue(false);
  render(<SettingsWindow />, { wrapper: RecoilRoot });
  await flush();
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("settings in browser mode", () => {
  it("shows its own title, records no screen, and Escape closes the browser window", async () => {
    const screenSpy = vi.spyOn(AnalyticsClient, "screen");
    const closeWindow = vi.spyOn(window, "close").mockImplementation(() => {});
    await mount();
    expect(screen.getByRole("heading", { level: 1, name: "Settings" }).closest("header")).toHaveClass(
      "settings-browser-title",
    );
    // The settings screen is the back end's to record, whenever it shows the window.
    expect(screenSpy).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closeWindow).toHaveBeenCalledTimes(1);
  });

  it("links are ordinary links: the browser follows them", async () => {
    const openPath = vi.spyOn(backendApi, "openPath");
    await mount();
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    screen.getByRole("link", { name: "Contact support" }).dispatchEvent(click);
    expect(click.defaultPrevented).toBe(false);
    expect(openPath).not.toHaveBeenCalled();
  });

  it.each([
    ["the browser's clipboard takes it", () => Promise.resolve(), "Link copied"],
    ["the browser's clipboard refuses", () => Promise.reject(new Error("denied")), "Couldn't copy the link. Please try again."],
  ])("share when %s", async (_, writeText, expected) => {
    const write = vi.fn(writeText);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: write }, configurable: true });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Share app" }));
    await flush();
    expect(write).toHaveBeenCalledWith(storePageAddress);
    expect(screen.getByRole("status")).toHaveTextContent(expected);
  });
});
