import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../i18n/i18n";
import { setTheme } from "../theme/theme";
import { BrandLogo } from "./BrandLogo";
import { brandLogoImages } from "./brandLogoArt";
import { Button } from "./Button";
import { chartPalette } from "./colors";
import { Confetti, confettiParticle } from "./Confetti";
import { CrossFadeText } from "./CrossFadeText";
import { Spinner } from "./Spinner";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("Button", () => {
  it("calls its handler without submitting the form around it", async () => {
    const onSubmit = vi.fn((e: Event) => e.preventDefault());
    const onClick = vi.fn();
    render(
      <form onSubmit={(e) => onSubmit(e.nativeEvent)}>
        <Button onClick={onClick}>Go</Button>
      </form>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Go" }));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it("cancels a surrounding link's navigation before calling its handler", () => {
    const seen: boolean[] = [];
    render(
      <a href="#elsewhere">
        <Button onClick={(e) => seen.push(e.defaultPrevented)}>Go</Button>
      </a>,
    );
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    screen.getByRole("button", { name: "Go" }).dispatchEvent(click);
    expect(seen).toEqual([true]);
    expect(click.defaultPrevented).toBe(true);
  });

  it("a disabled button does not call its handler", async () => {
    const onClick = vi.fn();
    render(
      <Button onClick={onClick} disabled variant="danger">
        Delete
      </Button>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(onClick).not.toHaveBeenCalled();
  });

  it("made unavailable while focused keeps the focus, says so and ignores presses until focus moves on", async () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <>
        <Button onClick={onClick}>Move</Button>
        <Button>Elsewhere</Button>
      </>,
    );
    const move = screen.getByRole("button", { name: "Move" });
    await userEvent.click(move);
    expect(onClick).toHaveBeenCalledTimes(1);
    rerender(
      <>
        <Button onClick={onClick} disabled>
          Move
        </Button>
        <Button>Elsewhere</Button>
      </>,
    );
    expect(move).toHaveFocus();
    expect(move).not.toBeDisabled();
    expect(move).toHaveAttribute("aria-disabled", "true");
    await userEvent.keyboard("{Enter}");
    await userEvent.click(move);
    expect(onClick).toHaveBeenCalledTimes(1);

    await userEvent.tab();
    expect(screen.getByRole("button", { name: "Elsewhere" })).toHaveFocus();
    expect(move).toBeDisabled();
    expect(move).not.toHaveAttribute("aria-disabled");
  });
});

describe("Spinner", () => {
  it("shows its text, or the loading message, with a ring hidden from assistive technology", () => {
    const { container, rerender } = render(<Spinner />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(container.querySelector(".spinner-ring")).toHaveAttribute("aria-hidden", "true");
    rerender(<Spinner text="Counting" />);
    expect(screen.getByText("Counting")).toBeInTheDocument();
  });
});

describe("CrossFadeText", () => {
  const reducedMotion = (on: boolean) => {
    window.matchMedia = ((q: string) => ({
      matches: on && q === "(prefers-reduced-motion: reduce)",
      media: q,
      addEventListener() {},
      removeEventListener() {},
    })) as never;
  };

  it("keeps the old text, hidden from assistive technology, until the new one has slid in", () => {
    reducedMotion(false);
    const { container, rerender } = render(<CrossFadeText text="one" />);
    rerender(<CrossFadeText text="two" />);
    const out = container.querySelector(".loading-text-out");
    expect(out).toHaveTextContent("one");
    expect(out).toHaveAttribute("aria-hidden", "true");
    const incoming = container.querySelector(".loading-text-in")!;
    expect(incoming).toHaveTextContent("two");
    fireEvent.animationEnd(incoming);
    expect(container.querySelector(".loading-text-out")).toBeNull();
    expect(container).toHaveTextContent(/^two$/);
  });

  it("a quick second change drops only the copy it replaced", () => {
    reducedMotion(false);
    const { container, rerender } = render(<CrossFadeText text="one" />);
    rerender(<CrossFadeText text="two" />);
    const stale = container.querySelector(".loading-text-in")!;
    rerender(<CrossFadeText text="three" />);
    expect(container.querySelector(".loading-text-out")).toHaveTextContent("two");
    act(() => {
      fireEvent.animationEnd(stale);
    });
    expect(container.querySelector(".loading-text-in")).toHaveTextContent("three");
  });

  it("under reduced motion shows the new text at once", () => {
    reducedMotion(true);
    const { container, rerender } = render(<CrossFadeText text="one" />);
    rerender(<CrossFadeText text="two" />);
    expect(container.querySelector(".loading-text-out")).toBeNull();
    expect(container).toHaveTextContent(/^two$/);
  });
});

describe("Confetti", () => {
  it.each([
    [0, { dx: 46, dy: -10, rotation: -120, delay: 0, round: true }],
    [1, { dx: 64 * Math.cos((2 * Math.PI) / 18 + 0.17), dy: 64 * Math.sin((2 * Math.PI) / 18 + 0.17) - 10, rotation: 137, delay: 25, round: false }],
    [9, { dx: 46 * Math.cos(Math.PI + 0.17), dy: 46 * Math.sin(Math.PI + 0.17) - 10, rotation: 273, delay: 25, round: true }],
  ])("particle %d", (i, expected) => {
    const p = confettiParticle(i);
    expect(p.dx).toBeCloseTo(expected.dx, 6);
    expect(p.dy).toBeCloseTo(expected.dy, 6);
    expect(p).toMatchObject({ rotation: expected.rotation, delay: expected.delay, round: expected.round });
  });

  it("spread scales the distance", () => {
    expect(confettiParticle(2, 2).dx).toBeCloseTo(2 * confettiParticle(2).dx, 6);
  });

  it("draws 18 particles in the palette of the current theme, following a theme change", () => {
    setTheme("light");
    const { container } = render(<Confetti />);
    const parts = () => [...container.querySelectorAll<HTMLElement>(".confetti-particle")];
    expect(parts()).toHaveLength(18);
    expect(parts()[0].style.getPropertyValue("--dx")).toBe("46px");
    const colour = (hex: string) => {
      const n = parseInt(hex.slice(1), 16);
      return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
    };
    expect(parts()[8].style.backgroundColor).toBe(colour(chartPalette.light[1]));
    act(() => setTheme("dark"));
    expect(parts()[8].style.backgroundColor).toBe(colour(chartPalette.dark[1]));
    expect(container.firstElementChild).toHaveAttribute("aria-hidden", "true");
  });
});

describe("BrandLogo", () => {
  it("shows the build-time address of the current theme's variant at its size, with an empty text alternative", () => {
    setTheme("light");
    const { container } = render(<BrandLogo size={40} />);
    const img = container.querySelector("img")!;
    expect(img).toHaveAttribute("alt", "");
    expect(img).toHaveAttribute("width", "40");
    expect(img.getAttribute("src")).toBe(brandLogoImages.light);
    act(() => setTheme("dark"));
    expect(img.getAttribute("src")).toBe(brandLogoImages.dark);
    expect(brandLogoImages.dark).not.toBe(brandLogoImages.light);
  });
});
