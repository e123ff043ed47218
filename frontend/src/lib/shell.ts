// The two shell services the page uses outside BackendApi: closing the main
// window and the web view's native file drops.
import { invoke, isDesktopShell, listen } from "./bridge";

/** Closes window "main" (closing the only window ends the program). */
export async function closeMainWindow(): Promise<void> {
  if (!isDesktopShell()) {
    window.close();
    return;
  }
  await invoke<unknown>("shell:close_window");
}

export interface DragDropPosition {
  x: number;
  y: number;
}

/** A native drag-and-drop delivery; positions are in physical pixels. */
export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: DragDropPosition }
  | { type: "over"; position: DragDropPosition }
  | { type: "drop"; paths: string[]; position: DragDropPosition }
  | { type: "leave" };

interface RawDrop {
  paths?: unknown;
  position?: { x?: unknown; y?: unknown };
}

function position(raw: RawDrop | null | undefined): DragDropPosition {
  const x = Number(raw?.position?.x);
  const y = Number(raw?.position?.y);
  return { x: Number.isFinite(x) ? x : 0, y: Number.isFinite(y) ? y : 0 };
}

function paths(raw: RawDrop | null | undefined): string[] {
  return Array.isArray(raw?.paths) ? raw.paths.filter((p): p is string => typeof p === "string") : [];
}

/**
 * Listens for the shell's native drag-and-drop events ("shell:drag-enter",
 * "shell:drag-over", "shell:drop", "shell:drag-leave"); returns the function
 * that stops listening. Outside the desktop shell nothing is delivered.
 */
export function onDragDropEvent(handler: (event: DragDropEvent) => void): () => void {
  if (!isDesktopShell()) return () => {};
  const stops = [
    listen<RawDrop>("shell:drag-enter", (raw) => handler({ type: "enter", paths: paths(raw), position: position(raw) })),
    listen<RawDrop>("shell:drag-over", (raw) => handler({ type: "over", position: position(raw) })),
    listen<RawDrop>("shell:drop", (raw) => handler({ type: "drop", paths: paths(raw), position: position(raw) })),
    listen<RawDrop>("shell:drag-leave", () => handler({ type: "leave" })),
  ];
  return () => stops.forEach((stop) => stop());
}
