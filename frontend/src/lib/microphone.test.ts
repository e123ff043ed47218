import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { encodeWavPcm16, mixToMono, NO_MICROPHONE, recordMicrophone } from "./microphone";

describe("WAV encoding", () => {
  it("writes a 16-bit mono header and clamped samples", () => {
    const stereo = {
      numberOfChannels: 2,
      length: 4,
      getChannelData: (c: number) => Float32Array.from(c === 0 ? [1, -1, 3, 0.5] : [1, -1, 3, -0.5]),
    };
    const bytes = encodeWavPcm16(mixToMono(stereo), 48000);
    const view = new DataView(bytes.buffer);
    const text = (at: number) => String.fromCharCode(...bytes.slice(at, at + 4));
    expect(bytes.length).toBe(44 + 8);
    expect([text(0), view.getUint32(4, true), text(8), text(12), text(36), view.getUint32(40, true)]).toEqual([
      "RIFF",
      44,
      "WAVE",
      "fmt ",
      "data",
      8,
    ]);
    expect(
      [16, 20, 22, 24, 28, 32, 34].map((at, i) => (i === 3 || i === 4 || i === 0 ? view.getUint32(at, true) : view.getUint16(at, true))),
    ).toEqual([16, 1, 1, 48000, 96000, 2, 16]);
    expect([0, 1, 2, 3].map((i) => view.getInt16(44 + 2 * i, true))).toEqual([32767, -32768, 32767, 0]);
  });

  it("drops the fraction toward zero", () => {
    const view = new DataView(encodeWavPcm16(Float32Array.from([0.5, -0.5, 0.00001]), 16000).buffer);
    expect([view.getInt16(44, true), view.getInt16(46, true), view.getInt16(48, true)]).toEqual([16383, -16384, 0]);
  });
});

describe("recording where the media recorder cannot start", () => {
  const track = { stop: vi.fn() };
  const stream = { getTracks: () => [track] };
  let capture: { onaudioprocess: ((e: unknown) => void) | null; connect: () => void; disconnect: () => void };
  const context = {
    sampleRate: 44100,
    destination: {},
    close: vi.fn(async () => {}),
    resume: vi.fn(async () => {}),
    createMediaStreamSource: () => ({ connect: vi.fn(), disconnect: vi.fn() }),
    createScriptProcessor: () => (capture = { onaudioprocess: null, connect: vi.fn(), disconnect: vi.fn() }),
  };
  const block = (values: number[]) => ({ inputBuffer: { getChannelData: () => Float32Array.from(values) } });

  beforeEach(() => {
    track.stop.mockClear();
    context.close.mockClear();
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia: vi.fn(async () => stream) } });
    vi.stubGlobal(
      "MediaRecorder",
      class {
        start() {
          throw Object.assign(new Error("The MediaRecorder is unsupported on this platform"), { name: "NotSupportedError" });
        }
      },
    );
    vi.stubGlobal(
      "AudioContext",
      vi.fn(function () {
        return context;
      }),
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  it("takes the samples from the audio graph and writes them at the graph's rate", async () => {
    const handle = await recordMicrophone();
    capture.onaudioprocess!(block([0.5, -0.5]));
    capture.onaudioprocess!(block([1]));
    const view = new DataView((await handle.stop())!.buffer);
    expect([view.getUint32(24, true), view.getUint32(40, true)]).toEqual([44100, 6]);
    expect([0, 1, 2].map((i) => view.getInt16(44 + 2 * i, true))).toEqual([16383, -16384, 32767]);
    expect(track.stop).toHaveBeenCalled();
    expect(context.close).toHaveBeenCalled();
  });

  it("gives nothing for a take without samples, and cancelling ends the tracks", async () => {
    expect(await (await recordMicrophone()).stop()).toBeNull();
    track.stop.mockClear();
    (await recordMicrophone()).cancel();
    expect(track.stop).toHaveBeenCalled();
  });

  it("refuses where there is neither a recorder nor an audio graph", async () => {
    vi.stubGlobal("MediaRecorder", undefined);
    vi.stubGlobal("AudioContext", undefined);
    await expect(recordMicrophone()).rejects.toThrow(NO_MICROPHONE);
  });
});
