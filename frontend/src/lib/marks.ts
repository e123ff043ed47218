// Performance marks that the start-up benchmark reads from the page: each is
// set once.
const done = new Set<string>();

function firstTime(name: string): boolean {
  if (done.has(name) || typeof performance?.mark !== "function") return false;
  done.add(name);
  return true;
}

/** Sets `name` once, on the frame after the moment it names. */
export function markOnce(name: string): void {
  if (!firstTime(name)) return;
  const mark = () => performance.mark(name);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(mark);
  else mark();
}

/** Sets `name` once, in the task after the next frame has been drawn. */
export function markOnceDrawn(name: string): void {
  if (!firstTime(name)) return;
  const mark = () => performance.mark(name);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(mark, 0));
  else setTimeout(mark, 0);
}

/** Sets `name` once, now. */
export function markOnceNow(name: string): void {
  if (firstTime(name)) performance.mark(name);
}
