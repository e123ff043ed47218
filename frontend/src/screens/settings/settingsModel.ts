// The rules of the settings screen that need no React.
import type { AppSettings, ChatModelEntry } from "../../lib/types";

export const GPU_LOAD_MODES = ["smooth", "multitask", "auto", "max"] as const;
export type GpuLoadMode = (typeof GPU_LOAD_MODES)[number];

export const IDLE_PRESETS = [0, 60, 180, 300, 600] as const;
export const IDLE_SLIDER_MAX = 600;

/** 0 or less is "Off"; 45 reads "45s", 90 "1m 30s", 180 "3m". */
export function formatIdleSeconds(secs: number, off: string): string {
  if (!(secs > 0)) return off;
  if (secs < 60) return `${secs}s`;
  const minutes = Math.floor(secs / 60);
  const rest = secs % 60;
  return rest ? `${minutes}m ${rest}s` : `${minutes}m`;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export const settingsChanged = (working: AppSettings, stored: AppSettings) => !same(working, stored);

/**
 * The working copy after the store's settings changed from `before` to
 * `after`: the new settings with the user's unsaved edits laid over them.
 * The models folder is never an edit: it always follows the store.
 */
export function rebaseWorkingCopy(working: AppSettings, before: AppSettings, after: AppSettings): AppSettings {
  const next: AppSettings = { ...after };
  for (const key of new Set([...Object.keys(working), ...Object.keys(before)])) {
    if (key === "modelsDir" || same(working[key], before[key])) continue;
    if (working[key] === undefined) delete next[key];
    else next[key] = working[key];
  }
  return next;
}

export type ModelSort = "recommended" | "newest" | "cheapest" | "free" | "name";
export const MODEL_SORTS: readonly ModelSort[] = ["recommended", "newest", "cheapest", "free", "name"];
export const MODELS_SHOWN = 80;
export const SEARCH_FROM = 7;

/** A model's prompt price per token; missing, unreadable or negative counts as unlimited. */
export function promptPrice(model: ChatModelEntry): number {
  const text = model.pricingPrompt;
  if (text === null || text === undefined || text.trim() === "") return Infinity;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0 ? value : Infinity;
}

export const isFreeModel = (model: ChatModelEntry) => model.id.toLowerCase().endsWith(":free") || promptPrice(model) === 0;

/** "FREE", "<$0.01/M" or "$0.10/M" (per million tokens); none without a usable price. */
export function priceLabel(pricingPrompt: string | null | undefined): string | null {
  const price = promptPrice({ id: "", name: null, contextLength: null, pricingPrompt: pricingPrompt ?? null, created: null });
  if (price === Infinity) return null;
  if (price === 0) return "FREE";
  const perMillion = price * 1_000_000;
  return perMillion < 0.01 ? "<$0.01/M" : `$${perMillion.toFixed(2)}/M`;
}

const newestFirst = (a: ChatModelEntry, b: ChatModelEntry) => (b.created ?? 0) - (a.created ?? 0);

/** The list as shown: filtered by the sort mode and the search text, ordered, the first 80. */
export function shownModels(models: readonly ChatModelEntry[], sort: ModelSort, search: string, locale?: string): ChatModelEntry[] {
  const needle = search.trim().toLowerCase();
  let list = models.filter((m) => sort !== "free" || isFreeModel(m));
  if (needle) list = list.filter((m) => m.id.toLowerCase().includes(needle) || (m.name ?? "").toLowerCase().includes(needle));
  list = [...list];
  if (sort === "newest" || sort === "free") list.sort(newestFirst);
  else if (sort === "cheapest") list.sort((a, b) => compareNumbers(promptPrice(a), promptPrice(b)) || newestFirst(a, b));
  else if (sort === "name") list.sort((a, b) => (a.name ?? "").localeCompare(b.name ?? "", locale));
  return list.slice(0, MODELS_SHOWN);
}

// Infinity - Infinity is NaN: equal unlimited prices keep the date order.
const compareNumbers = (a: number, b: number) => (a === b ? 0 : a < b ? -1 : 1);

export const DEFAULT_CHAT_MODEL = "google/gemini-3.8-flash";
