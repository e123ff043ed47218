import { afterEach, expect, it } from "vitest";
import { closeMainWindow, onDragDropEvent, type DragDropEvent } from "./shell";
import { installFakeShell } from "../test/fakeShell";

let shell: ReturnType<typeof installFakeShell> | null = null;
afterEach(() => {
  shell?.remove();
  shell = null;
});

it("maps the shell's drop events to enter, over, drop and leave", () => {
  shell = installFakeShell();
  const got: DragDropEvent[] = [];
  const stop = onDragDropEvent((e) => got.push(e));
  shell.emit("shell:drag-enter", { paths: ["/a b.png", 7], position: { x: 10, y: 20 } });
  shell.emit("shell:drag-over", { paths: [], position: { x: 11, y: 21 } });
  shell.emit("shell:drop", { paths: ["/a b.png"], position: { x: 12, y: "bad" } });
  shell.emit("shell:drag-leave", null);
  stop();
  shell.emit("shell:drop", { paths: ["/late.png"], position: { x: 0, y: 0 } });
  expect(got).toEqual([
    { type: "enter", paths: ["/a b.png"], position: { x: 10, y: 20 } },
    { type: "over", position: { x: 11, y: 21 } },
    { type: "drop", paths: ["/a b.png"], position: { x: 12, y: 0 } },
    { type: "leave" },
  ]);
});

it("closes the window through the shell", async () => {
  shell = installFakeShell();
  await closeMainWindow();
  expect(shell.messages).toEqual([{ cmd: "shell:close_window", args: {} }]);
});
