import { afterEach, describe, expect, it, vi } from "vitest";
import { fileKindOf, FileDropRegistry, splitByKind, zoneAtPoint } from "./fileDrop";

function registry() {
  const reg = new FileDropRegistry(() => {});
  const upscale = { accept: ["video", "image"] as const, max: 1, onFiles: vi.fn(), onRejected: vi.fn() };
  const picture = { accept: ["image"] as const, onFiles: vi.fn(), onRejected: vi.fn() };
  reg.register("up", { ...upscale, accept: [...upscale.accept] });
  reg.register("pic", { ...picture, accept: [...picture.accept] });
  return { reg, upscale, picture };
}

const at = (id: string | null) => () => id;
const pos = { x: 1, y: 1 };

afterEach(() => vi.restoreAllMocks());

describe("file kinds", () => {
  it.each([
    ["/a/clip.MP4", "video"],
    ["C:\\x\\photo.jpeg", "image"],
    ["/a/song.opus", "audio"],
    ["/a/.png", null],
    ["/a/README", null],
    ["/a.b/notes.txt", null],
  ])("%s is %s", (path, kind) => expect(fileKindOf(path)).toBe(kind));

  it("takes accepted files up to the limit and rejects the rest", () => {
    expect(splitByKind(["/c.MP4", "/p.jpeg", "/t.txt"], ["video", "image"], 1)).toEqual({ taken: ["/c.MP4"], rejected: ["/t.txt"] });
  });
});

describe("registry", () => {
  it("hands a zone only what it takes, and reports a rejection only when nothing was taken", () => {
    const { reg, upscale } = registry();
    reg.handle({ type: "drop", paths: ["/clip.MP4", "/photo.jpeg"], position: pos }, at("up"));
    expect(upscale.onFiles).toHaveBeenLastCalledWith(["/clip.MP4"]);
    reg.handle({ type: "drop", paths: ["/notes.txt"], position: pos }, at("up"));
    expect(upscale.onRejected).toHaveBeenCalledWith(["/notes.txt"]);
    upscale.onRejected.mockClear();
    reg.handle({ type: "drop", paths: ["/notes.txt", "/p.png"], position: pos }, at("up"));
    expect(upscale.onFiles).toHaveBeenLastCalledWith(["/p.png"]);
    expect(upscale.onRejected).not.toHaveBeenCalled();
    reg.handle({ type: "drop", paths: ["/p.png"], position: pos }, at(null));
    expect(upscale.onFiles).toHaveBeenCalledTimes(2);
  });

  it("highlights a zone only while the drag holds a file it takes", () => {
    const { reg } = registry();
    const listener = vi.fn();
    reg.subscribe(listener);
    reg.handle({ type: "enter", paths: ["/song.mp3"], position: pos }, at("pic"));
    expect(reg.highlightedId).toBeNull();
    reg.handle({ type: "enter", paths: ["/song.mp3", "/p.png"], position: pos }, at("pic"));
    reg.handle({ type: "over", position: pos }, at("pic"));
    expect(reg.highlightedId).toBe("pic");
    expect(listener).toHaveBeenCalledTimes(1);
    reg.unregister("pic");
    expect(reg.highlightedId).toBeNull();
    reg.handle({ type: "leave" }, at("up"));
    reg.handle({ type: "over", position: pos }, at("up"));
    expect(reg.highlightedId).toBeNull();
  });

  it("tests physical positions at page coordinates", () => {
    vi.spyOn(window, "devicePixelRatio", "get").mockReturnValue(1.5);
    const zone = document.createElement("div");
    zone.setAttribute("data-file-drop", "z1");
    const inner = document.createElement("span");
    zone.append(inner);
    const hit = vi.fn(() => inner);
    document.elementFromPoint = hit;
    expect(zoneAtPoint({ x: 300, y: 150 })).toBe("z1");
    expect(hit).toHaveBeenCalledWith(200, 100);
  });
});
