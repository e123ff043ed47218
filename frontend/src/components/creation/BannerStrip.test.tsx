import { act, render } from "@testing-library/react";
import { Film } from "lucide-react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BannerStrip } from "./BannerStrip";
import { resetFirstPaintForTests } from "./useAfterFirstPaint";

let report: ((visible: boolean) => void) | null = null;

class FakeObserver {
  constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
    report = (visible) => callback([{ isIntersecting: visible }]);
  }
  observe() {}
  disconnect() {}
}

function stubMotion(reduced: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: reduced && query.includes("reduce"),
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
}

describe("banner strip", () => {
  let play: ReturnType<typeof vi.fn<() => Promise<void>>>;
  let pause: ReturnType<typeof vi.fn<() => void>>;

  beforeEach(() => {
    report = null;
    play = vi.fn<() => Promise<void>>(() => Promise.resolve());
    pause = vi.fn<() => void>();
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(play);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(pause);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("plays its clip only while the strip is on screen", () => {
    stubMotion(false);
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { container } = render(<BannerStrip title="Ref2VA" Icon={Film} banner="ref2va" />);
    expect(container.querySelector("video")).toHaveProperty("muted", true);
    expect(play).not.toHaveBeenCalled();
    act(() => report!(true));
    expect(play).toHaveBeenCalledTimes(1);
    act(() => report!(false));
    expect(pause).toHaveBeenCalled();
  });

  it.each([
    ["reduced motion is asked for", true, true],
    ["there is no visibility observer", false, false],
  ])("stays still when %s", (_name, reduced, withObserver) => {
    stubMotion(reduced);
    vi.stubGlobal("IntersectionObserver", withObserver ? FakeObserver : undefined);
    render(<BannerStrip title="Swap" Icon={Film} banner="swap" />);
    if (report) act(() => report!(true));
    expect(play).not.toHaveBeenCalled();
  });

  it("shows the image banner as a picture", () => {
    stubMotion(false);
    const { container } = render(<BannerStrip title="Image" Icon={Film} banner="image" />);
    expect(container.querySelector("video")).toBeNull();
    expect(container.querySelector("img")).not.toBeNull();
  });

  it("gives its clip a source only once the page has painted, and at once after that", () => {
    stubMotion(false);
    vi.useFakeTimers();
    resetFirstPaintForTests();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    try {
      const first = render(<BannerStrip title="Ref2VA" Icon={Film} banner="ref2va" />);
      const video = () => first.container.querySelector("video")!;
      expect(video().getAttribute("src")).toBeNull();
      act(() => frames.splice(0).forEach((cb) => cb(0)));
      expect(video().getAttribute("src")).toBeNull(); // the frame is not drawn yet
      act(() => vi.runAllTimers());
      expect(video().getAttribute("src")).toMatch(/ref2va-banner.*\.webm$/);
      // A strip that appears later (another tab) starts with its source.
      const later = render(<BannerStrip title="Avatar" Icon={Film} banner="avatar" />);
      expect(later.container.querySelector("video")!.getAttribute("src")).toMatch(/avatar-banner.*\.webm$/);
    } finally {
      vi.useRealTimers();
    }
  });
});
