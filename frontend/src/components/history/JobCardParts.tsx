// Pieces every history's job card shows the same way: the result large and
// small, Open Folder and Delete.
import { FolderOpen, Trash2 } from "lucide-react";
import { useRef } from "react";
import { revealInExplorer } from "../../lib/backend";
import { useAppActions } from "../../store/useAppStore";
import { Button } from "../ui";
import { useFrameWhenShown } from "./useFrameWhenShown";

/** The shown card's finished result: a picture, or a looping video with controls that waits to be started. */
export function LargeResult({ src, video }: { src: string; video: boolean }) {
  return (
    <div className="flex h-[min(60vh,620px)] min-h-[260px] items-center justify-center overflow-hidden rounded-lg bg-black">
      {video ? <ResultVideo src={src} /> : <img src={src} alt="" data-testid="result-image" className="h-full w-full object-contain" />}
    </div>
  );
}

/** The shown result's video, with controls; it does not start by itself. */
function ResultVideo({ src }: { src: string }) {
  const ref = useRef<HTMLVideoElement>(null);
  useFrameWhenShown(ref);
  return <video ref={ref} src={src} controls loop playsInline data-testid="result-video" className="h-full w-full object-contain" />;
}

/** A small result video: muted, looping, metadata only, playing while the pointer is over it. */
export function SmallVideo({ src }: { src: string }) {
  const ref = useRef<HTMLVideoElement>(null);
  useFrameWhenShown(ref);
  return (
    <video
      ref={ref}
      src={src}
      muted
      loop
      playsInline
      preload="metadata"
      className="h-full w-full object-contain"
      onMouseEnter={(e) => void e.currentTarget.play().catch(() => {})}
      onMouseLeave={(e) => {
        e.currentTarget.pause();
        e.currentTarget.currentTime = 0;
      }}
    />
  );
}

/** A finished result inside a small card. */
export function ResultThumb({ src, video }: { src: string; video: boolean }) {
  return video ? <SmallVideo src={src} /> : <img src={src} alt="" className="h-full w-full object-contain" />;
}

/** Opens the folder that holds the job's result (a failure is not reported); nothing without a result path. */
export function OpenFolderButton({ path, label }: { path: string | null | undefined; label: string }) {
  if (!path) return null;
  return (
    <Button size="xs" onClick={() => void revealInExplorer(path).catch(() => {})}>
      <FolderOpen size={12} />
      {label}
    </Button>
  );
}

/** Deletes the job through the store, which stops it first when it runs. */
export function DeleteJobButton({ jobId, label, disabled }: { jobId: string; label: string; disabled: boolean }) {
  const { deleteRenderJob } = useAppActions();
  return (
    <Button size="xs" variant="danger" title={label} aria-label={label} disabled={disabled} onClick={() => void deleteRenderJob(jobId)}>
      <Trash2 size={12} />
    </Button>
  );
}
