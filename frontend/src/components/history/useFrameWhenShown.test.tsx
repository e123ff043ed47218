import { render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { pausedVideo } from "../../test/media";
import { redrawWhenShown } from "./useFrameWhenShown";

afterEach(() => vi.useRealTimers());

it("redraws a paused video when shown and again a little later", () => {
  vi.useFakeTimers();
  const { container, unmount } = render(<video />);
  const video = container.querySelector("video")!;
  const seeks = pausedVideo(video);
  redrawWhenShown(video);
  expect(seeks).toHaveLength(1);
  // The frame may be let go only after the first redraw.
  vi.advanceTimersByTime(2000);
  expect(seeks).toHaveLength(3);
  // A second showing restarts the follow-ups instead of adding to them.
  redrawWhenShown(video);
  redrawWhenShown(video);
  vi.advanceTimersByTime(2000);
  expect(seeks).toHaveLength(7);
  // Nothing more once the video is gone from the page.
  redrawWhenShown(video);
  unmount();
  vi.advanceTimersByTime(2000);
  expect(seeks).toHaveLength(8);
});
