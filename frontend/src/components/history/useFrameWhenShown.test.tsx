import { render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { PANEL_SHOWN_EVENT } from "../TabPanel";
import { useFrameWhenShown } from "./useFrameWhenShown";

afterEach(() => vi.useRealTimers());

function Clip() {
  const ref = useRef<HTMLVideoElement>(null);
  useFrameWhenShown(ref);
  return <video ref={ref} />;
}

// A paused video with its metadata: every seek is recorded.
function pausedVideo(video: HTMLVideoElement) {
  const seeks: number[] = [];
  let time = 1;
  Object.defineProperty(video, "readyState", { get: () => HTMLMediaElement.HAVE_METADATA });
  Object.defineProperty(video, "duration", { get: () => 3 });
  Object.defineProperty(video, "currentTime", {
    get: () => time,
    set: (t: number) => {
      time = t;
      seeks.push(t);
    },
  });
  return seeks;
}

it("redraws a paused video when its panel is shown and again a little later", () => {
  vi.useFakeTimers();
  const { container, unmount } = render(<Clip />);
  const video = container.querySelector("video")!;
  const seeks = pausedVideo(video);
  video.dispatchEvent(new Event(PANEL_SHOWN_EVENT));
  expect(seeks).toHaveLength(1);
  // The frame may be let go only after the first redraw.
  vi.advanceTimersByTime(2000);
  expect(seeks).toHaveLength(3);
  // A second showing restarts the follow-ups instead of adding to them.
  video.dispatchEvent(new Event(PANEL_SHOWN_EVENT));
  video.dispatchEvent(new Event(PANEL_SHOWN_EVENT));
  vi.advanceTimersByTime(2000);
  expect(seeks).toHaveLength(7);
  // Nothing is left to run once the video is gone.
  video.dispatchEvent(new Event(PANEL_SHOWN_EVENT));
  unmount();
  vi.advanceTimersByTime(2000);
  expect(seeks).toHaveLength(8);
});
