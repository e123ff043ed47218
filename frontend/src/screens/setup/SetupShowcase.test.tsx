import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFirstPaintForTests } from "../../components/creation/useAfterFirstPaint";
import { SetupShowcase } from "./SetupShowcase";

function stubMotion(reduced: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: reduced && query.includes("reduce"),
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
}

describe("setup showcase", () => {
  let play: ReturnType<typeof vi.fn<() => Promise<void>>>;

  beforeEach(() => {
    vi.useFakeTimers();
    play = vi.fn<() => Promise<void>>(() => Promise.resolve());
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(play);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const current = () => screen.getByTestId("setup-showcase").dataset.current;

  it("moves on six seconds after each item, also after a pick, and wraps around", () => {
    stubMotion(false);
    render(<SetupShowcase />);
    expect(current()).toBe("ref2va");
    expect(play).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(6_000));
    expect(current()).toBe("fl2va");
    act(() => vi.advanceTimersByTime(3_000));
    act(() => screen.getAllByRole("button").at(-1)!.click());
    expect(current()).toBe("upscale");
    act(() => vi.advanceTimersByTime(5_900));
    expect(current()).toBe("upscale");
    act(() => vi.advanceTimersByTime(100));
    expect(current()).toBe("ref2va");
  });

  it("stays on its first item and plays nothing under reduced motion", () => {
    stubMotion(true);
    render(<SetupShowcase />);
    act(() => vi.advanceTimersByTime(20_000));
    expect(current()).toBe("ref2va");
    expect(play).not.toHaveBeenCalled();
  });

  it("gives a source only to the item shown and, while it fades out, the one before", () => {
    stubMotion(false);
    resetFirstPaintForTests();
    const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    const { container } = render(<SetupShowcase />);
    act(() => vi.advanceTimersByTime(100)); // the page has painted
    const sources = () =>
      [...container.querySelectorAll("video, img")].filter((m) => m.hasAttribute("src")).map((m) => m.className.includes("opacity-100"));
    expect(sources()).toEqual([true]);
    act(() => vi.advanceTimersByTime(5_900));
    expect(current()).toBe("fl2va");
    expect(sources()).toEqual([false, true]);
    act(() => vi.advanceTimersByTime(700));
    expect(sources()).toEqual([true]);
    expect(load).toHaveBeenCalled(); // the clip let go of what it had loaded
  });
});
