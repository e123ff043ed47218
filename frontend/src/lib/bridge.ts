// The page's half of the desktop shell's bridge.
//
// Commands: window.webkit.messageHandlers.ipc.postMessage(JSON text of
// {cmd, args} or {cmd, args, raw}) returns a promise of the reply's JSON text,
// or rejects with an Error carrying the back end's error text.
// Events: the shell calls window.__zorvane_event(name, payload); one function
// is installed per page and fans each delivery out to the local listeners.
// Local files: the shell injects window.__ZORVANE__.fileBase, the origin and
// token path of its loopback file server (see fileUrl below), and
// appMediaBase, where the same server gives the page's own embedded media
// (the web view's media player cannot play from the app:// origin).

interface IpcHandler {
  postMessage(message: string): Promise<unknown>;
}

interface ShellWindow {
  webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  __zorvane_event?: (name: string, payload: unknown) => void;
  __ZORVANE__?: { fileBase?: string; appMediaBase?: string };
}

const shellWindow = (): ShellWindow => window as unknown as ShellWindow;

/** Text of the rejection of every command outside the desktop shell. */
export const NOT_IN_SHELL_ERROR = "Zorvane AI Studio's desktop shell is not available";

/** True when the page runs inside the desktop shell (its IPC handler exists). */
export function isDesktopShell(): boolean {
  return typeof shellWindow().webkit?.messageHandlers?.ipc?.postMessage === "function";
}

async function post(message: Record<string, unknown>): Promise<unknown> {
  const ipc = shellWindow().webkit?.messageHandlers?.ipc;
  if (!ipc) throw new Error(NOT_IN_SHELL_ERROR);
  const reply = await ipc.postMessage(JSON.stringify(message));
  // The shell answers JSON text; an already decoded value is taken as it is.
  if (typeof reply !== "string") return reply ?? null;
  return reply === "" ? null : JSON.parse(reply);
}

/** Runs one command with its argument record; resolves with the decoded result. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ cmd, args }) as Promise<T>;
}

/** Runs one command whose request body is raw bytes (sent as Base64), with a few small arguments beside them. */
export function invokeRaw<T>(cmd: string, bytes: Uint8Array, args: Record<string, unknown> = {}): Promise<T> {
  return post({ cmd, args, raw: toBase64(bytes) }) as Promise<T>;
}

export function toBase64(bytes: Uint8Array): string {
  let text = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    text += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(text);
}

// ---- events ----

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

// Events of a name that has never had a listener: the shell hands over what
// it queued before the page was up as soon as the first listener of any name
// installs the sink, and the page subscribes its names one after another, so
// these wait for their name's first listener. Names that have had one are
// not held (a screen that stops listening does not get stale events later).
const EARLY_LIMIT = 1000;
const early: [string, unknown][] = [];
const heard = new Set<string>();

function deliver(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) {
    if (!heard.has(name)) {
      early.push([name, payload]);
      if (early.length > EARLY_LIMIT) early.shift();
    }
    return;
  }
  // A copy: a handler may unsubscribe itself or others while we iterate.
  for (const listener of [...set]) {
    if (!set.has(listener)) continue;
    try {
      listener(payload);
    } catch (err) {
      console.error(`handler of "${name}" failed:`, err);
    }
  }
}

function installEventSink(): void {
  const w = shellWindow();
  if (w.__zorvane_event !== deliver) w.__zorvane_event = deliver;
}

/** Hands a name's first listener the events that came before it, in order. */
function deliverEarly(name: string): void {
  const held: unknown[] = [];
  for (let i = 0; i < early.length;) {
    if (early[i][0] === name) held.push(early.splice(i, 1)[0][1]);
    else i++;
  }
  for (const payload of held) deliver(name, payload);
}

/**
 * Adds a listener for one event name; returns the function that removes it.
 * After removal no later delivery reaches the handler. The first listener of
 * a name also gets the events of that name that came before any listener.
 */
export function listen<T>(name: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const listener = handler as Listener;
  set.add(listener);
  const first = !heard.has(name);
  heard.add(name);
  installEventSink();
  if (first) deliverEarly(name);
  return () => {
    const current = listeners.get(name);
    current?.delete(listener);
    if (current && current.size === 0) listeners.delete(name);
  };
}

// ---- local files ----

/**
 * URL of a local file on the shell's file server:
 *   fileBase + "/" + the absolute path's components (without the leading
 *   "/"), each encodeURIComponent-ed, joined by "/".
 * "/home/u/a b/c#1.mp4" -> fileBase + "/home/u/a%20b/c%231.mp4".
 * Null when the shell gave no file base.
 */
export function fileUrl(path: string): string | null {
  const base = shellWindow().__ZORVANE__?.fileBase;
  if (!base) return null;
  const components = path.replace(/^\/+/, "").split("/").map(encodeURIComponent);
  return base.replace(/\/+$/, "") + "/" + components.join("/");
}

/**
 * URL of one of the page's own embedded files ("/assets/x.webm") for a media
 * element: appMediaBase + the path. Outside the shell, the path itself.
 */
export function appMediaUrl(assetPath: string): string {
  const base = shellWindow().__ZORVANE__?.appMediaBase;
  if (!base || !isDesktopShell()) return assetPath;
  return base.replace(/\/+$/, "") + "/" + assetPath.replace(/^\/+/, "");
}
