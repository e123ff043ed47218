// A modal layer holds the keyboard: focus moves into it when it opens and
// stays there (Tab wraps around its controls), everything beside it is inert,
// and Escape closes it only when it may be closed and it is the top layer.
// When it goes, the layer below (or the page) gets the keyboard back and
// focus returns to where it was.
import { useEffect, useRef, type RefObject } from "react";

/** Marks an element that stays live while a modal layer is up (the toasts). */
export const LIVE_LAYER_ATTRIBUTE = "data-live-layer";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "video[controls]",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

const layers: HTMLElement[] = [];
// The elements this module made inert, so what was inert before stays so.
const madeInert = new Set<Element>();

function focusables(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((e) => !e.closest("[inert]"));
}

/** Makes everything beside the top layer inert: its siblings and those of each of its ancestors. */
function applyInert(): void {
  for (const e of madeInert) e.removeAttribute("inert");
  madeInert.clear();
  const top = layers.at(-1);
  if (!top) return;
  for (let node: Element | null = top; node && node !== document.body && node.parentElement; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute("inert") || sibling.hasAttribute(LIVE_LAYER_ATTRIBUTE)) continue;
      if (sibling.tagName === "SCRIPT" || sibling.tagName === "STYLE") continue;
      sibling.setAttribute("inert", "");
      madeInert.add(sibling);
    }
  }
}

/**
 * Makes the element behind `ref` (the whole overlay) a modal layer while it
 * is mounted. `panel`, when given, takes the focus on opening (else the
 * layer does); it needs tabIndex -1 to be focusable.
 */
export function useModalLayer(ref: RefObject<HTMLElement | null>, onEscape?: () => void, panel?: RefObject<HTMLElement | null>): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const layer = ref.current;
    if (!layer) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    layers.push(layer);
    applyInert();
    const start = panel?.current ?? layer;
    if (!layer.contains(document.activeElement)) start.focus({ preventScroll: true });

    const isTop = () => layers.at(-1) === layer;
    const onKey = (e: KeyboardEvent) => {
      if (!isTop()) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        escape.current?.();
        return;
      }
      if (e.key !== "Tab") return;
      const list = focusables(layer);
      e.preventDefault();
      if (list.length === 0) {
        start.focus({ preventScroll: true });
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
      list[next].focus();
    };
    // Focus that lands outside (a click on the backdrop's outside, a script) comes back.
    const onFocusIn = (e: FocusEvent) => {
      if (isTop() && e.target instanceof Node && !layer.contains(e.target)) start.focus({ preventScroll: true });
    };
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocusIn);
      const index = layers.lastIndexOf(layer);
      if (index >= 0) layers.splice(index, 1);
      applyInert();
      const below = layers.at(-1);
      if (below) {
        if (!below.contains(document.activeElement)) below.focus({ preventScroll: true });
      } else if (before && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [ref, panel]);
}
