// Performance marks that the start-up benchmark reads from the page: each is
// set once, on the frame after the moment it names.
const done = new Set<string>();

export function markOnce(name: string): void {
  if (done.has(name) || typeof performance?.mark !== "function") return;
  done.add(name);
  const mark = () => performance.mark(name);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(mark);
  else mark();
}

/** Sets `name` once, in the task after the next frame has been drawn. */
export function markOnceDrawn(name: string): void {
  if (done.has(name) || typeof performance?.mark !== "function") return;
  done.add(name);
  const mark = () => performance.mark(name);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(mark, 0));
  else setTimeout(mark, 0);
}
