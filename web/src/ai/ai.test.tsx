import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({ fetchInsights: vi.fn() }));
vi.mock("./client", async (importOriginal) => ({ ...(await importOriginal<object>()), fetchInsights: calls.fetchInsights }));

import { deferred } from "../../test/unit/deferred";
import { StoreRoot, read } from "../../test/unit/store";
import { i18n } from "../i18n";
import { aiReview, insightsActiveRequest, insightsRequest } from "./atoms";
import { aiErrorMessage } from "./errorMessage";
import { guideKeyForRule, isWithinAny, splitPath } from "./panelUtils";
import { useResetReview, useStartReview } from "./review";
import type { AiResultSet } from "./types";
import { useExplain } from "./useExplain";

function renderInStore<R>(hook: () => R) {
  const rendered = renderHook(hook, { wrapper: ({ children }: { children: ReactNode }) => <StoreRoot>{children}</StoreRoot> });
  return { ...rendered, store: { get: read } };
}

const en = (key: string) => i18n.t(key, { lng: "en" });
const answer: AiResultSet = { items: [], available: true };

beforeEach(async () => {
  calls.fetchInsights.mockReset();
  await i18n.changeLanguage("en");
});

describe("the error text of a failed AI call", () => {
  it.each([
    ["ai_busy", "Another description is loading."],
    ["ai_not_in_scan", "This item is no longer in the scan."],
    ["ai_same_name", "Another item in this folder shows the same name, so this one can’t be described."],
    [
      "ai_same_name_folder",
      "A folder on the way to this item shows the same name as another folder, so this one can’t be described.",
    ],
    ["ai_rate_limited", "AI is receiving too many requests. Please try again shortly."],
    ["ai_unavailable", "AI explanations aren’t available right now."],
    ["ai_hidden", "This item is hidden from AI suggestions."],
    ["ai_scan_in_progress", "The scan is still running."],
    // Codes without a message of their own, and anything else, read as "couldn't be loaded".
    ["ai_timeout", "This description couldn’t be loaded."],
    ["ai_invalid_response", "This description couldn’t be loaded."],
    ["ai_invalid_language", "This description couldn’t be loaded."],
    ["Failed to make request", "This description couldn’t be loaded."],
    ["toString", "This description couldn’t be loaded."],
  ])("%s reads %s", (code, text) => {
    expect(aiErrorMessage(code)).toBe(text);
    expect(aiErrorMessage(new Error(code))).toBe(text);
  });
});

describe("panel helpers", () => {
  it.each([
    ["/a/b", ["/a/b"], true],
    ["/a/b/c", ["/a/b"], true],
    ["/a/bc", ["/a/b"], false],
    ["/a", ["/a/b"], false],
    ["C:\\x\\y", ["C:\\x"], true],
  ] as const)("isWithinAny(%s, %j) is %s", (path, list, within) => {
    expect(isWithinAny(path, list)).toBe(within);
  });

  it.each([
    ["/home/user/Videos/a.mkv", "a.mkv", "/home/user/Videos/"],
    ["/", "/", "/"],
    ["/home/user/", "/home/user/", "/home/user/"],
    ["name", "name", ""],
    ["C:\\Users\\x", "x", "C:\\Users\\"],
  ])("splitPath(%s) is %s in %s", (path, name, folder) => {
    expect(splitPath(path)).toEqual({ name, folder });
  });

  it("names a guide only for the rules whose removal needs one", () => {
    expect(["dockerDisk", "archives", "simulator", "simulatorDevice", "androidEmulatorData", "npm", "toString", null].map(guideKeyForRule)).toEqual([
      "docker",
      "archives",
      "simulator",
      "simulator",
      "android",
      null,
      null,
      null,
    ]);
  });
});

describe("useExplain", () => {
  it("keeps one request per path and makes an asked path active again", () => {
    const { result, store } = renderInStore(() => useExplain());
    act(() => result.current("/r/a"));
    act(() => result.current("/r/b"));
    act(() => result.current("/r/a"));
    expect(store.get(insightsRequest)).toEqual([{ path: "/r/a" }, { path: "/r/b" }]);
    expect(store.get(insightsActiveRequest)).toEqual({ path: "/r/a" });
  });
});

describe("the review", () => {
  const useReviewHooks = () => ({ start: useStartReview(), reset: useResetReview() });

  it("asks for a review with consent in the page's language and keeps the answer", async () => {
    calls.fetchInsights.mockResolvedValue(answer);
    await i18n.changeLanguage("pt");
    const { result, store } = renderInStore(useReviewHooks);
    await act(() => result.current.start());
    expect(calls.fetchInsights).toHaveBeenCalledWith(null, "pt-BR", true, true);
    expect(store.get(aiReview)).toEqual({ state: "done", data: answer });
  });

  it("shows a failure by the error text rule", async () => {
    calls.fetchInsights.mockRejectedValue("ai_busy");
    const { result, store } = renderInStore(useReviewHooks);
    await act(() => result.current.start());
    expect(store.get(aiReview)).toEqual({ state: "error", message: en("ai.errors.ai_busy") });
  });

  it("drops an answer that arrives after a reset, and one overtaken by a newer start", async () => {
    const late = deferred<AiResultSet>();
    const newer = deferred<AiResultSet>();
    calls.fetchInsights.mockReturnValueOnce(late.promise).mockReturnValueOnce(newer.promise);
    const { result, store } = renderInStore(useReviewHooks);
    let first!: Promise<void>;
    act(() => {
      first = result.current.start();
    });
    expect(store.get(aiReview)).toEqual({ state: "busy" });
    act(() => result.current.reset());
    await act(async () => {
      late.resolve(answer);
      await first;
    });
    expect(store.get(aiReview)).toEqual({ state: "idle" });

    const stale = deferred<AiResultSet>();
    calls.fetchInsights.mockReset();
    calls.fetchInsights.mockReturnValueOnce(stale.promise).mockReturnValueOnce(newer.promise);
    let older!: Promise<void>;
    let current!: Promise<void>;
    act(() => {
      older = result.current.start();
    });
    act(() => {
      current = result.current.start();
    });
    const fresh = { items: [], available: false };
    await act(async () => {
      newer.resolve(fresh);
      await current;
      stale.reject("ai_timeout");
      await older;
    });
    expect(store.get(aiReview)).toEqual({ state: "done", data: fresh });
  });
});
