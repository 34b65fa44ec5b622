import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../i18n/i18n";
import { UpdateCard } from "./UpdateCard";
import { updatesApi } from "./updatesApi";

// No shell global in this file: the page runs in an ordinary browser.
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("update card in browser mode", () => {
  it("never shows a card, asks nobody and does not listen for the menu", async () => {
    vi.useFakeTimers();
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const warn = vi.spyOn(console, "warn");
    const check = vi.spyOn(updatesApi, "check");
    render(<UpdateCard />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5_000 + 3 * 3_600_000);
    });
    expect(check).toHaveBeenCalledTimes(4);
    await expect(check.mock.results[0].value).resolves.toEqual({ status: "disabled" });
    expect(document.querySelector(".update-card")).toBeNull();
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });
});
