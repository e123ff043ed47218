import { useEffect, useRef } from "react";
import { useAppStore } from "../../store/useAppStore";
import { isSmallFrame, previewPixels } from "./historyModel";

/** Draws a job's latest preview frame; a frame with too few bytes leaves the last one standing. */
export function LivePreviewCanvas({ jobId }: { jobId: string }) {
  const frame = useAppStore((s) => s.jobPreviews[jobId]);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const el = canvas.current;
    if (!el || !frame) return;
    const pixels = previewPixels(frame);
    if (!pixels) return;
    if (el.width !== frame.width) el.width = frame.width;
    if (el.height !== frame.height) el.height = frame.height;
    const ctx = el.getContext("2d");
    if (!ctx) return;
    ctx.putImageData(new ImageData(pixels, frame.width, frame.height), 0, 0);
  }, [frame]);

  if (!frame) return null;
  return (
    <div className="flex h-[300px] max-w-full items-center justify-center overflow-hidden rounded-lg bg-black">
      <canvas
        ref={canvas}
        data-testid="live-preview"
        className="h-full max-w-full object-contain"
        style={{ aspectRatio: `${frame.width} / ${frame.height}`, filter: isSmallFrame(frame) ? "blur(1.5px)" : undefined }}
      />
    </div>
  );
}
