import { render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { PANEL_SHOWN_EVENT, TabPanel } from "./TabPanel";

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

it("tells its videos when it is shown again, not when first shown", () => {
  const seen = vi.fn();
  const panel = (active: boolean) => (
    <TabPanel active={active}>
      <video ref={(v) => v?.addEventListener(PANEL_SHOWN_EVENT, seen)} />
    </TabPanel>
  );
  const { rerender } = render(panel(true));
  expect(seen).not.toHaveBeenCalled();
  rerender(panel(false));
  rerender(panel(true));
  expect(seen).toHaveBeenCalledTimes(1);
});
