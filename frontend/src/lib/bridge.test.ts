import { afterEach, describe, expect, it, vi } from "vitest";
import { NOT_IN_SHELL_ERROR, appMediaUrl, fileUrl, invoke, invokeRaw, isDesktopShell, listen, toBase64 } from "./bridge";
import { installFakeShell } from "../test/fakeShell";

let shell: ReturnType<typeof installFakeShell> | null = null;
afterEach(() => {
  shell?.remove();
  shell = null;
});

describe("commands", () => {
  it("posts {cmd, args} as JSON text and resolves with the decoded reply", async () => {
    shell = installFakeShell(() => ({ ok: [1, 2] }));
    await expect(invoke("get_settings")).resolves.toEqual({ ok: [1, 2] });
    await invoke("delete_render_job", { jobId: "j1" });
    expect(shell.postMessage.mock.calls[0][0]).toBe('{"cmd":"get_settings","args":{}}');
    expect(shell.messages[1]).toEqual({ cmd: "delete_render_job", args: { jobId: "j1" } });
  });

  it("rejects with the shell's error unchanged", async () => {
    shell = installFakeShell(() => {
      throw new Error("Prompt cannot be empty");
    });
    await expect(invoke("submit_render_job", { input: {} })).rejects.toThrow(/^Prompt cannot be empty$/);
  });

  it("takes an already decoded reply as it is", async () => {
    shell = installFakeShell();
    shell.postMessage.mockResolvedValueOnce(true as never);
    await expect(invoke("panic_release_resources")).resolves.toBe(true);
  });

  it("rejects outside the desktop shell without posting", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("get_settings")).rejects.toThrow(NOT_IN_SHELL_ERROR);
  });

  it("sends a raw body as Base64 beside an empty record", async () => {
    shell = installFakeShell(() => "/out/recordings/recording_1.wav");
    const bytes = new Uint8Array([0x52, 0x49, 0x46, 0x46, 0, 255]);
    await expect(invokeRaw("save_recorded_audio", bytes)).resolves.toBe("/out/recordings/recording_1.wav");
    expect(shell.messages[0]).toEqual({ cmd: "save_recorded_audio", args: {}, raw: "UklGRgD/" });
  });

  it("encodes large bodies without overflowing the call stack", () => {
    const big = new Uint8Array(300_000).fill(7);
    expect(atob(toBase64(big)).length).toBe(300_000);
  });
});

describe("events", () => {
  it("fans one delivery out to every listener of that name, in order", () => {
    shell = installFakeShell();
    const seen: string[] = [];
    const stopA = listen<number>("job-log", (n) => seen.push(`a${n}`));
    const stopB = listen<number>("job-log", (n) => seen.push(`b${n}`));
    const stopOther = listen("job-updated", () => seen.push("other"));
    shell.emit("job-log", 1);
    stopA();
    shell.emit("job-log", 2);
    stopB();
    stopOther();
    shell.emit("job-log", 3);
    expect(seen).toEqual(["a1", "b1", "b2"]);
  });

  it("keeps delivering to the others when one handler throws", () => {
    shell = installFakeShell();
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const got: unknown[] = [];
    const stops = [
      listen("live-telemetry", () => {
        throw new Error("boom");
      }),
      listen("live-telemetry", (p) => got.push(p)),
    ];
    shell.emit("live-telemetry", { vramUsedMb: 1 });
    expect(got).toEqual([{ vramUsedMb: 1 }]);
    expect(err).toHaveBeenCalled();
    stops.forEach((s) => s());
  });

  it("hands events that came before any listener of their name to its first listener, in order", () => {
    // The shell's own queue from before the page was up is handed over when the sink is installed.
    const queued: [string, unknown][] = [
      ["early-move", 1],
      ["early-telemetry", "t"],
      ["early-move", 2],
    ];
    const w = window as unknown as { __zorvane_event?: (n: string, p: unknown) => void };
    let sink: ((n: string, p: unknown) => void) | null = null;
    Object.defineProperty(w, "__zorvane_event", {
      configurable: true,
      get: () => sink ?? ((n: string, p: unknown) => queued.push([n, p])),
      set(f) {
        sink = f;
        for (const [n, p] of queued.splice(0)) f(n, p);
      },
    });
    shell = installFakeShell();
    const got: unknown[] = [];
    const stopTelemetry = listen("early-telemetry", (p) => got.push(p));
    shell.emit("early-move", 3);
    const stopMove = listen("early-move", (p) => got.push(p));
    expect(got).toEqual(["t", 1, 2, 3]);
    // A name that has had a listener holds nothing for the next one.
    stopMove();
    shell.emit("early-move", 4);
    const later = listen("early-move", (p) => got.push(p));
    expect(got).toEqual(["t", 1, 2, 3]);
    [stopTelemetry, later].forEach((s) => s());
    delete w.__zorvane_event;
  });

  it("does not reach a handler removed by an earlier handler of the same delivery", () => {
    shell = installFakeShell();
    const got: string[] = [];
    let stopSecond = () => {};
    const stopFirst = listen("e", () => {
      got.push("first");
      stopSecond();
    });
    stopSecond = listen("e", () => got.push("second"));
    shell.emit("e", null);
    expect(got).toEqual(["first"]);
    stopFirst();
  });
});

describe("fileUrl", () => {
  it.each([
    ["/home/u/out/clip.mp4", "http://127.0.0.1:4321/tok/home/u/out/clip.mp4"],
    ["/a b/c.mp4", "http://127.0.0.1:4321/tok/a%20b/c.mp4"],
    ["/x/50%#?&=+.png", "http://127.0.0.1:4321/tok/x/50%25%23%3F%26%3D%2B.png"],
    ["/x/back\\slash:colon.png", "http://127.0.0.1:4321/tok/x/back%5Cslash%3Acolon.png"],
    ["/ข้อมูล/ภาพ.png", "http://127.0.0.1:4321/tok/" + encodeURIComponent("ข้อมูล") + "/" + encodeURIComponent("ภาพ.png")],
  ])("%s", (path, url) => {
    shell = installFakeShell();
    expect(fileUrl(path)).toBe(url);
  });

  it("ignores a trailing slash of the file base and is null without one", () => {
    shell = installFakeShell(() => null, "http://127.0.0.1:9/t/");
    expect(fileUrl("/a")).toBe("http://127.0.0.1:9/t/a");
    shell.remove();
    expect(fileUrl("/a")).toBeNull();
  });
});

describe("appMediaUrl", () => {
  it("serves embedded media from the shell's media base, or the path outside the shell", () => {
    expect(appMediaUrl("/assets/swap-banner-x.webm")).toBe("/assets/swap-banner-x.webm");
    shell = installFakeShell();
    (window as unknown as { __ZORVANE__: object }).__ZORVANE__ = {
      fileBase: "http://127.0.0.1:9/t",
      appMediaBase: "http://127.0.0.1:9/t-app",
    };
    expect(appMediaUrl("/assets/swap-banner-x.webm")).toBe("http://127.0.0.1:9/t-app/assets/swap-banner-x.webm");
  });
});
