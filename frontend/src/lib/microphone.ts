// Voice recording in the web view: the microphone through a media recorder,
// decoded and written as a 16-bit mono WAV file.

export const RECORDER_SLICE_MS = 250;
export const NO_MICROPHONE = "Microphone recording is not available in this window.";

/** Clamped to -1..1 and stored as signed 16-bit samples behind a 44-byte header. */
export function encodeWavPcm16(samples: Float32Array, sampleRate: number): Uint8Array {
  const n = samples.length;
  const bytes = new Uint8Array(44 + 2 * n);
  const view = new DataView(bytes.buffer);
  const text = (offset: number, s: string) => [...s].forEach((c, i) => view.setUint8(offset + i, c.charCodeAt(0)));
  text(0, "RIFF");
  view.setUint32(4, 36 + 2 * n, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(44 + 2 * i, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return bytes;
}

export interface DecodedAudio {
  numberOfChannels: number;
  length: number;
  getChannelData(channel: number): Float32Array;
}

/** The average of the channels. */
export function mixToMono(buffer: DecodedAudio): Float32Array {
  const mono = new Float32Array(buffer.length);
  const channels = buffer.numberOfChannels;
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < buffer.length; i++) mono[i] += data[i] / channels;
  }
  return mono;
}

export interface RecordingHandle {
  /** The recording as WAV bytes, or null when nothing usable was recorded. */
  stop(): Promise<Uint8Array | null>;
  cancel(): void;
}

/**
 * Starts a recording of the microphone. The web view's media recorder records
 * it; where that recorder cannot record at all (WebKitGTK builds whose
 * GStreamer lacks the recorder's pipeline refuse to start it), the samples are
 * taken straight from the page's audio graph instead.
 */
export async function recordMicrophone(): Promise<RecordingHandle> {
  const hasRecorder = typeof MediaRecorder !== "undefined";
  const hasAudioGraph = typeof AudioContext !== "undefined";
  if (!navigator.mediaDevices?.getUserMedia || (!hasRecorder && !hasAudioGraph)) throw new Error(NO_MICROPHONE);
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
  });
  const endTracks = () => stream.getTracks().forEach((track) => track.stop());
  try {
    if (hasRecorder) {
      try {
        return recordWithRecorder(stream, endTracks);
      } catch (err) {
        if (!hasAudioGraph || (err as Error)?.name !== "NotSupportedError") throw err;
      }
    }
    return recordFromAudioGraph(stream, endTracks);
  } catch (err) {
    endTracks();
    throw err;
  }
}

function recordWithRecorder(stream: MediaStream, endTracks: () => void): RecordingHandle {
  const recorder = new MediaRecorder(stream);
  const slices: Blob[] = [];
  recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) slices.push(e.data);
  };
  recorder.start(RECORDER_SLICE_MS);

  return {
    async stop() {
      if (recorder.state !== "inactive") {
        const stopped = new Promise<void>((resolve) => recorder.addEventListener("stop", () => resolve(), { once: true }));
        recorder.stop();
        await stopped;
      }
      endTracks();
      if (slices.length === 0) return null;
      const joined = new Blob(slices, { type: slices[0].type || recorder.mimeType });
      const context = new AudioContext();
      try {
        const decoded = await context.decodeAudioData(await joined.arrayBuffer());
        if (decoded.length === 0) return null;
        return encodeWavPcm16(mixToMono(decoded), decoded.sampleRate);
      } finally {
        void context.close();
      }
    },
    cancel() {
      if (recorder.state !== "inactive") recorder.stop();
      endTracks();
    },
  };
}

/** Samples per callback of the audio graph's capture node. */
const CAPTURE_BLOCK = 4096;

function recordFromAudioGraph(stream: MediaStream, endTracks: () => void): RecordingHandle {
  const context = new AudioContext();
  const source = context.createMediaStreamSource(stream);
  // The capture node only runs while it feeds the output; it writes nothing
  // to its output buffer, so nothing is heard.
  const capture = context.createScriptProcessor(CAPTURE_BLOCK, 1, 1);
  const blocks: Float32Array[] = [];
  capture.onaudioprocess = (e) => blocks.push(new Float32Array(e.inputBuffer.getChannelData(0)));
  source.connect(capture);
  capture.connect(context.destination);
  void context.resume();
  const end = () => {
    capture.onaudioprocess = null;
    source.disconnect();
    capture.disconnect();
    endTracks();
    void context.close();
  };

  return {
    async stop() {
      end();
      const length = blocks.reduce((n, b) => n + b.length, 0);
      if (length === 0) return null;
      const samples = new Float32Array(length);
      blocks.reduce((at, b) => (samples.set(b, at), at + b.length), 0);
      return encodeWavPcm16(samples, context.sampleRate);
    },
    cancel: end,
  };
}
