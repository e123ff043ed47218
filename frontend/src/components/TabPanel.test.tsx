import { render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { SwapCompareViewer } from "../screens/swap/SwapCompareViewer";
import { pausedVideo } from "../test/media";
import { TabPanel } from "./TabPanel";

function mediaMocks(video: HTMLVideoElement) {
  let paused = true;
  Object.defineProperty(video, "paused", { get: () => paused, configurable: true });
  const play = vi.fn(() => {
    paused = false;
    video.dispatchEvent(new Event("play"));
  });
  const pause = vi.fn(() => {
    paused = true;
  });
  video.play = play as never;
  video.pause = pause;
  return { play, pause, isPaused: () => paused };
}

it("renders nothing until first active and keeps the screen mounted afterwards", () => {
  let mounts = 0;
  function Screen() {
    mounts++;
    return <p>screen</p>;
  }
  const { rerender, container } = render(
    <TabPanel active={false}>
      <Screen />
    </TabPanel>,
  );
  expect(container.innerHTML).toBe("");
  rerender(
    <TabPanel active>
      <Screen />
    </TabPanel>,
  );
  expect(screen.getByText("screen")).toBeVisible();
  rerender(
    <TabPanel active={false}>
      <Screen />
    </TabPanel>,
  );
  expect(screen.getByText("screen")).not.toBeVisible();
  expect(mounts).toBe(2); // two renders of one mounted screen, not a remount
});

it("pauses playing media when hidden, blocks new playback while hidden and resumes nothing", () => {
  const { rerender, container } = render(
    <TabPanel active>
      <video data-testid="v" />
    </TabPanel>,
  );
  const media = mediaMocks(container.querySelector("video")!);
  media.play();
  expect(media.isPaused()).toBe(false);

  rerender(
    <TabPanel active={false}>
      <video data-testid="v" />
    </TabPanel>,
  );
  expect(media.pause).toHaveBeenCalledTimes(1);
  media.play();
  expect(media.isPaused()).toBe(true);

  rerender(
    <TabPanel active>
      <video data-testid="v" />
    </TabPanel>,
  );
  expect(media.isPaused()).toBe(true);
  media.play();
  expect(media.isPaused()).toBe(false);
});

it("redraws every paused video inside when shown again, not when first shown", () => {
  // A history card's video and the swap tab's before/after pair, which keeps its own clock.
  const panel = (active: boolean) => (
    <TabPanel active={active}>
      <video data-testid="card" />
      <SwapCompareViewer
        originalSrc="asset://orig.mp4"
        resultSrc="asset://result.mp4"
        mode="side-by-side"
        width={480}
        height={832}
        beforeLabel="Before"
        afterLabel="After"
      />
    </TabPanel>
  );
  const { rerender } = render(panel(true));
  const seeks = ["card", "swap-compare-original", "swap-compare-result"].map((id) =>
    pausedVideo(screen.getByTestId(id) as HTMLVideoElement),
  );
  expect(seeks.map((s) => s.length)).toEqual([0, 0, 0]);
  rerender(panel(false));
  rerender(panel(true));
  expect(seeks.map((s) => s.length)).toEqual([1, 1, 1]);
});
