// Formatters shared by every screen.

/** Megabytes as gigabytes with one decimal ("1.5 GB"); "0.0 GB" for nothing usable. */
export function formatGb(mb: number | null | undefined): string {
  if (typeof mb !== "number" || !Number.isFinite(mb) || mb <= 0) return "0.0 GB";
  return `${(mb / 1024).toFixed(1)} GB`;
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/** A byte count in B, KB, MB (one decimal) or GB (two decimals), powers of 1024. */
export function formatBytes(bytes: number | null | undefined): string {
  const n = typeof bytes === "number" && Number.isFinite(bytes) ? bytes : 0;
  if (n < KIB) return `${n} B`;
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB`;
  return `${(n / GIB).toFixed(2)} GB`;
}

/** Whole percentage of part in total, held between 0 and 100; 0 when it cannot be computed. */
export function percentOf(part: number | null | undefined, total: number | null | undefined): number {
  if (typeof part !== "number" || typeof total !== "number") return 0;
  if (!Number.isFinite(part) || !Number.isFinite(total) || total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((part / total) * 100)));
}

/** A size the back end gives in megabytes, by the byte rule above ("5.0 MB", "2.00 GB"). */
export const formatMbSize = (mb: number | null | undefined) =>
  formatBytes(typeof mb === "number" && Number.isFinite(mb) ? Math.round(mb * MIB) : 0);

/**
 * A disk figure the back end gives in whole gigabytes (its bytes rounded
 * down), shown as the whole number it is ("70 GB"): decimals would claim a
 * precision the figure does not have.
 */
export const formatDiskGb = (gb: number | null | undefined) =>
  `${typeof gb === "number" && Number.isFinite(gb) && gb > 0 ? Math.floor(gb) : 0} GB`;

/** The one local date-and-time format of each language: Thai's, else the US English one; "" for no date. */
export function dateTimeText(date: Date, lang: string): string {
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleString(lang === "th" ? "th-TH" : "en-US");
}
