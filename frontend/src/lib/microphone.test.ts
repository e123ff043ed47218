import { describe, expect, it } from "vitest";
import { encodeWavPcm16, mixToMono } from "./microphone";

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
