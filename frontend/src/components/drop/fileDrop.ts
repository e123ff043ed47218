// Drop zones for files dragged in from the desktop: the kinds of file, the
// split of a drop between taken and rejected paths, and the one page-wide
// registry that finds the zone under the pointer.
import { onDragDropEvent, type DragDropEvent } from "../../lib/shell";

export type FileKind = "image" | "video" | "audio";

const KINDS: Record<string, FileKind> = {
  png: "image",
  jpg: "image",
  jpeg: "image",
  webp: "image",
  mp4: "video",
  mov: "video",
  mkv: "video",
  webm: "video",
  mp3: "audio",
  wav: "audio",
  m4a: "audio",
  aac: "audio",
  ogg: "audio",
  flac: "audio",
  opus: "audio",
};

export function fileKindOf(path: string): FileKind | null {
  const name = path.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  return KINDS[name.slice(dot + 1).toLowerCase()] ?? null;
}

export function splitByKind(paths: readonly string[], accept: readonly FileKind[], max?: number) {
  const taken: string[] = [];
  const rejected: string[] = [];
  for (const path of paths) {
    const kind = fileKindOf(path);
    if (!kind || !accept.includes(kind)) rejected.push(path);
    else if (max === undefined || taken.length < max) taken.push(path);
  }
  return { taken, rejected };
}

export interface DropZone {
  accept: FileKind[];
  max?: number;
  onFiles: (paths: string[]) => void;
  onRejected?: (paths: string[]) => void;
}

export type HitTest = (position: { x: number; y: number }) => string | null;

/** The zone id under a physical-pixel position of the page. */
export function zoneAtPoint(position: { x: number; y: number }): string | null {
  const ratio = window.devicePixelRatio || 1;
  const el = document.elementFromPoint?.(position.x / ratio, position.y / ratio);
  const zone = el?.closest("[data-file-drop]");
  return zone?.getAttribute("data-file-drop") ?? null;
}

export class FileDropRegistry {
  private zones = new Map<string, DropZone>();
  private listeners = new Set<() => void>();
  private dragPaths: string[] = [];
  private highlighted: string | null = null;
  private installed = false;

  constructor(private readonly install: (handler: (e: DragDropEvent) => void) => void = (h) => void onDragDropEvent(h)) {}

  get highlightedId(): string | null {
    return this.highlighted;
  }

  register(id: string, zone: DropZone): void {
    this.zones.set(id, zone);
    if (!this.installed) {
      this.installed = true;
      this.install((e) => this.handle(e, zoneAtPoint));
    }
  }

  unregister(id: string): void {
    this.zones.delete(id);
    if (this.highlighted === id) this.setHighlight(null);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  handle(event: DragDropEvent, hitTest: HitTest): void {
    if (event.type === "leave") {
      this.dragPaths = [];
      this.setHighlight(null);
      return;
    }
    if (event.type === "drop") {
      this.dragPaths = [];
      this.setHighlight(null);
      const id = hitTest(event.position);
      const zone = id ? this.zones.get(id) : undefined;
      if (!zone) return;
      const { taken, rejected } = splitByKind(event.paths, zone.accept, zone.max);
      if (taken.length > 0) zone.onFiles(taken);
      else if (rejected.length > 0) zone.onRejected?.(rejected);
      return;
    }
    if (event.type === "enter") this.dragPaths = event.paths;
    const id = hitTest(event.position);
    const zone = id ? this.zones.get(id) : undefined;
    const fits = !!zone && splitByKind(this.dragPaths, zone.accept, zone.max).taken.length > 0;
    this.setHighlight(fits ? id : null);
  }

  private setHighlight(id: string | null): void {
    if (id === this.highlighted) return;
    this.highlighted = id;
    for (const listener of this.listeners) listener();
  }
}

/** The page's one registry, shared by every mounted screen. */
export const fileDropRegistry = new FileDropRegistry();
