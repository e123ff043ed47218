// A stand-in for the desktop shell's bridge: installs window.webkit's ipc
// handler, records each message and answers through a handler of the test.
import { vi } from "vitest";

export interface ShellMessage {
  cmd: string;
  args: Record<string, unknown>;
  raw?: string;
}

type Answer = (message: ShellMessage) => unknown;

interface TestWindow {
  webkit?: unknown;
  __ZORVANE__?: unknown;
  __zorvane_event?: (name: string, payload: unknown) => void;
}

export function installFakeShell(answer: Answer = () => null, fileBase = "http://127.0.0.1:4321/tok") {
  const messages: ShellMessage[] = [];
  const postMessage = vi.fn(async (text: string) => {
    const message = JSON.parse(text) as ShellMessage;
    messages.push(message);
    // A thrown value becomes the rejection, as the shell's error reply does.
    const value = await answer(message);
    return JSON.stringify(value ?? null);
  });
  const w = window as unknown as TestWindow;
  w.webkit = { messageHandlers: { ipc: { postMessage } } };
  w.__ZORVANE__ = { fileBase };
  return {
    messages,
    postMessage,
    /** Delivers an event as the shell does. */
    emit(name: string, payload: unknown) {
      w.__zorvane_event?.(name, payload);
    },
    remove() {
      delete w.webkit;
      delete w.__ZORVANE__;
    },
  };
}
