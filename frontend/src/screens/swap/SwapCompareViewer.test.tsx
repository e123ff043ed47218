import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import { SwapCompareViewer } from "./SwapCompareViewer";
import type { SwapCompareMode } from "./swapCompareModel";

type Media = HTMLVideoElement & { currentTime: number; duration: number; paused: boolean; readyState: number };

/** Gives a jsdom video the clock of a loaded one. */
function loaded(el: HTMLElement, duration: number): Media {
  const media = el as Media;
  for (const [key, value] of Object.entries({ currentTime: 0, duration, paused: true, readyState: 4 }))
    Object.defineProperty(media, key, { value, writable: true, configurable: true });
  return media;
}

function show(mode: SwapCompareMode, original: string | null = "asset://orig.mp4") {
  const props = { resultSrc: "asset://result.mp4", width: 480, height: 832, beforeLabel: "Before", afterLabel: "After" };
  const view = render(<SwapCompareViewer {...props} originalSrc={original} mode={mode} />);
  const pair = {
    original: original ? loaded(screen.getByTestId("swap-compare-original"), 4) : null,
    result: loaded(screen.getByTestId("swap-compare-result"), 6),
  };
  return { ...pair, rerender: (m: SwapCompareMode) => view.rerender(<SwapCompareViewer {...props} originalSrc={original} mode={m} />) };
}

const setPaused = (media: Media, paused: boolean) =>
  Object.defineProperty(media, "paused", { value: paused, writable: true, configurable: true });

const at = (media: Media, time: number, event: "timeUpdate" | "loadedMetadata" = "timeUpdate") => {
  media.currentTime = time;
  fireEvent[event](media);
};

beforeEach(async () => {
  await i18n.changeLanguage("en");
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: Media) {
    setPaused(this, false);
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: Media) {
    setPaused(this, true);
  });
});

describe("swap compare viewer", () => {
  it("keeps the original on the result's clock, held short of its own end", () => {
    const { original, result } = show("side-by-side");
    original!.currentTime = 1;
    at(result, 3);
    expect(original!.currentTime).toBe(3);
    original!.currentTime = 3.1;
    at(result, 3.2);
    expect(original!.currentTime).toBe(3.1);
    at(result, 5);
    expect(original!.currentTime).toBeCloseTo(3.96);
    expect(screen.getByTestId("swap-compare-time")).toHaveTextContent("0:05");
  });

  it("loops the pair when the result ends", () => {
    const { original, result } = show("split");
    original!.currentTime = 3.96;
    result.currentTime = 6;
    fireEvent.ended(result);
    expect([original!.currentTime, result.currentTime]).toEqual([0, 0]);
    expect([original!.paused, result.paused]).toEqual([false, false]);
  });

  it("plays and pauses both from the button and the pane", async () => {
    const { original, result } = show("side-by-side");
    result.paused = true;
    original!.currentTime = 2;
    result.currentTime = 1;
    await act(async () => fireEvent.click(screen.getByTestId("swap-compare-stage")));
    expect([result.paused, original!.paused, original!.currentTime]).toEqual([false, false, 1]);
    fireEvent.play(result);
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect([result.paused, original!.paused]).toEqual([true, true]);
    fireEvent.pause(result);
    expect(screen.getByRole("button", { name: "Play" })).toBeInTheDocument();
  });

  it("lets only one video be heard and moves the sound with the mode", () => {
    const { original, result, rerender } = show("side-by-side");
    expect([original!.muted, result.muted]).toEqual([true, false]);
    rerender("original");
    expect([original!.muted, result.muted]).toEqual([false, true]);
    fireEvent.click(screen.getByRole("button", { name: "Mute" }));
    expect([original!.muted, result.muted]).toEqual([true, true]);
    rerender("swapped");
    fireEvent.click(screen.getByRole("button", { name: i18n.t("swap.unmute") }));
    expect([original!.muted, result.muted]).toEqual([true, false]);
  });

  it("moves the split divider by pointer and keys without toggling playback", () => {
    const { result } = show("split");
    const stage = screen.getByTestId("swap-compare-stage");
    stage.getBoundingClientRect = () => ({ left: 100, width: 200 }) as DOMRect;
    stage.setPointerCapture = vi.fn();
    fireEvent.pointerDown(stage, { clientX: 120, pointerId: 1 });
    fireEvent.click(stage);
    const divider = screen.getByRole("slider", { name: i18n.t("swap.compareDivider") });
    expect(divider).toHaveAttribute("aria-valuenow", "10");
    expect(result.paused).toBe(true);
    expect(screen.queryByText("Before")).toBeNull();
    expect(screen.getByText("After")).toBeInTheDocument();
    fireEvent.pointerMove(stage, { clientX: 400, pointerId: 1 });
    fireEvent.pointerUp(stage, { pointerId: 1 });
    fireEvent.pointerMove(stage, { clientX: 150, pointerId: 1 });
    expect(divider).toHaveAttribute("aria-valuenow", "100");
    fireEvent.keyDown(divider, { key: "ArrowLeft" });
    fireEvent.keyDown(divider, { key: "ArrowLeft" });
    expect(divider).toHaveAttribute("aria-valuenow", "90");
    expect(screen.getByText("Before")).toBeInTheDocument();
    expect(screen.queryByText("After")).toBeNull();
  });

  it("shows the result alone without an original", () => {
    show("side-by-side", null);
    expect(screen.getByTestId("swap-compare-viewer")).toHaveAttribute("data-mode", "swapped");
    expect(screen.queryByTestId("swap-compare-original")).toBeNull();
  });

  it("seeks both videos from the bar", () => {
    const { original, result } = show("side-by-side");
    at(result, 0, "loadedMetadata");
    fireEvent.change(screen.getByLabelText(i18n.t("swap.compareSeek")), { target: { value: "5.2" } });
    expect([result.currentTime, original!.currentTime]).toEqual([5.2, 3.96]);
    expect(screen.getByLabelText(i18n.t("swap.compareSeek"))).toHaveAttribute("max", "6");
  });
});
