import { useEffect, useRef, useState } from "react";
import { recordMicrophone, type RecordingHandle } from "../../lib/microphone";
import { RECORDING_LIMIT_SECONDS, RECORDING_TICK_MS } from "./avatarModel";

type Translate = (key: string) => string;

export interface VoiceRecorderDeps {
  record?: () => Promise<RecordingHandle>;
  save: (wav: Uint8Array) => Promise<string>;
  onSaved: (path: string) => void;
  toast: (text: string) => void;
  /** A failure after `lead` (the page's words); the back end's text goes behind the toast's details. */
  fail: (err: unknown, lead: string) => void;
}

/** One microphone recording at a time: recording, then saving, then handed over as a file. */
export function useVoiceRecorder(t: Translate, { record = recordMicrophone, save, onSaved, toast, fail }: VoiceRecorderDeps) {
  const [handle, setHandle] = useState<RecordingHandle | null>(null);
  const [seconds, setSeconds] = useState(0);
  const [saving, setSaving] = useState(false);
  const handleRef = useRef<RecordingHandle | null>(null);
  const savingRef = useRef(false);
  const starting = useRef(false);

  const takeHandle = () => {
    const h = handleRef.current;
    handleRef.current = null;
    setHandle(null);
    return h;
  };

  const stopAndUse = async () => {
    const h = takeHandle();
    if (!h) return;
    savingRef.current = true;
    setSaving(true);
    try {
      const wav = await h.stop();
      if (!wav) {
        toast(t("avatar.recordEmpty"));
        return;
      }
      onSaved(await save(wav));
    } catch (err) {
      fail(err, t("avatar.recordFailed"));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };
  const stopRef = useRef(stopAndUse);
  stopRef.current = stopAndUse;

  const start = async () => {
    if (handleRef.current || savingRef.current || starting.current) return;
    starting.current = true;
    try {
      const h = await record();
      handleRef.current = h;
      setSeconds(0);
      setHandle(h);
    } catch {
      toast(t("avatar.recordNoMic"));
    } finally {
      starting.current = false;
    }
  };

  const cancel = () => takeHandle()?.cancel();

  // The clock: whole seconds since the start; at the limit the take is used.
  useEffect(() => {
    if (!handle) return;
    const began = Date.now();
    const timer = setInterval(() => {
      const elapsed = Math.floor((Date.now() - began) / 1000);
      setSeconds(elapsed);
      if (elapsed >= RECORDING_LIMIT_SECONDS) void stopRef.current();
    }, RECORDING_TICK_MS);
    return () => clearInterval(timer);
  }, [handle]);

  // Leaving the screen for good drops a running take.
  useEffect(() => () => handleRef.current?.cancel(), []);

  return { recording: !!handle, seconds, saving, start, stopAndUse, cancel };
}
