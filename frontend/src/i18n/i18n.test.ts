import { afterEach, describe, expect, it } from "vitest";
import i18n, { otherLanguage } from "./index";
import en from "./en";
import th from "./th";

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") out.set(key, value);
    else for (const [k, v] of flatten(value, key)) out.set(k, v);
  }
  return out;
}

const placeholders = (text: string) => [...new Set(text.match(/\{\{\s*\w+\s*\}\}/g) ?? [])].sort();

const enKeys = flatten(en as Tree);
const thKeys = flatten(th as Tree);

afterEach(async () => {
  await i18n.changeLanguage("th");
});

describe("catalogues", () => {
  it("Thai has exactly the English keys except the short tab labels", () => {
    const expected = [...enKeys.keys()].filter((k) => !k.startsWith("navShort."));
    expect([...thKeys.keys()].sort()).toEqual(expected.sort());
    expect([...enKeys.keys()].filter((k) => k.startsWith("navShort.")).sort()).toEqual([
      "navShort.avatar",
      "navShort.fl2va",
      "navShort.image",
      "navShort.ref2va",
      "navShort.swap",
      "navShort.upscale",
    ]);
  });

  it("every Thai text has the placeholders of its English text", () => {
    const mismatched = [...thKeys].filter(([key, text]) => placeholders(text).join() !== placeholders(enKeys.get(key)!).join());
    expect(mismatched).toEqual([]);
  });

  it("every text is non-empty and every key is two to four names deep", () => {
    for (const [key, text] of [...enKeys, ...thKeys]) {
      expect(text.trim(), key).not.toBe("");
      expect(key.split(".").length, key).toBeGreaterThanOrEqual(2);
      expect(key.split(".").length, key).toBeLessThanOrEqual(4);
    }
  });

  it("Thai texts are written in Thai, apart from names kept in Latin letters", () => {
    const latinOnly = [...thKeys].filter(([, text]) => !/[\u0E00-\u0E7F]/.test(text)).map(([k]) => k);
    // Names and technical labels that read the same in both languages.
    const allowed = new Set([
      "nav.avatar",
      "nav.swap",
      "nav.agent",
      "nav.upscale",
      "topbar.vram",
      "topbar.ram",
      "preflight.runDoctor",
      "settings.openrouterKeyTitle",
      "settings.openrouterSortName",
      "settings.enhancePromptBtn",
      "studio.proSampler",
      "setup.machine.gpu",
      "upscale.toggleLabel",
      "upscale.button",
      "upscale.startScale",
      "about.appName",
      "about.licenseLabel",
      "ideogram.modelH3",
      "ideogram.modelIdeogram",
      "ideogram.aboutTitle",
      "models.features.upscale.name",
      "agent.mcpUrlLabel",
      "history.chip.turbo",
      "history.chip.loras",
    ]);
    expect(latinOnly.filter((k) => !allowed.has(k))).toEqual([]);
  });

  it("every key the screens name is in both catalogues", () => {
    // Catches a key looked up under one section and written under another,
    // which would show the bare key on the page. A name that only begins
    // keys ("modelsMove.merge" + an outcome) counts as named.
    const sources = import.meta.glob(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!./*.ts"], {
      query: "?raw",
      import: "default",
      eager: true,
    }) as Record<string, string>;
    const sections = Object.keys(en).join("|");
    const named = new RegExp(`["'\`]((?:${sections})\\.[A-Za-z0-9_]+(?:\\.[A-Za-z0-9_]+)*)["'\`]`, "g");
    const missing = Object.entries(sources).flatMap(([file, text]) =>
      [...text.matchAll(named)]
        .map((m) => m[1])
        .filter((key) => {
          const known = (keys: Map<string, string>) => [...keys.keys()].some((k) => k.startsWith(key));
          // Thai needs every key but the short tab labels, which are always looked up in English.
          return !known(enKeys) || (!key.startsWith("navShort") && !known(thKeys));
        })
        .map((key) => `${file}: ${key}`),
    );
    expect(missing).toEqual([]);
  });

  it("has a text for every id the page builds keys from", () => {
    const ids: [string, string[]][] = [
      ["nav.", ["ref2va", "fl2va", "image", "upscale", "avatar", "swap", "models", "preflight", "agent", "settings"]],
      ["navShort.", ["ref2va", "fl2va", "image", "upscale", "avatar", "swap"]],
      ["preflight.grade.", ["ready", "ready_with_caution", "needs_driver_update", "unsupported"]],
      ["preflight.issue.", ["noNvidiaGpu", "unsupportedArch", "lowVram", "oldDriver", "tightRam", "lowDisk"]],
      ["history.status.", ["queued", "running", "completed", "failed", "cancelled"]],
      ["modelsMove.phase.", ["preparing", "copying", "finishing", "done", "failed", "cancelled"]],
      ["modelsMove.busy.", ["renderJobs", "upscales", "modelDownloads", "engineInstalls"]],
      ["modelsMove.pathIssue.", ["same", "targetInsideSource", "sourceInsideTarget"]],
      ["modelsMove.", ["done", "doneWithWarning", "failed", "cancelled", "cancelledWithError"]],
      ["modelsMove.merge", ["Done", "DoneWithWarning", "Failed", "Cancelled", "CancelledWithError"]],
      ["updater.waiting.", ["renderJobs", "upscales", "modelDownloads", "engineInstalls", "modelsRelocation"]],
      ["updater.about.source.", ["embedded", "cache", "remote"]],
      ["setup.steps.", ["machine", "storage", "engine", "modes"]],
      ["setup.showcase.", ["image", "fl2va", "ref2va", "avatar", "swap", "upscale"]],
      ["history.stage.", ["queued", "starting", "loading_model", "encoding_prompt", "denoising", "decoding_vae"]],
      ["history.stage.", ["color_stabilize", "seam_check", "upscale", "complete", "failed", "cancelled", "interrupted_on_restart"]],
      ["models.state.", ["queued", "downloading", "verifying", "paused", "completed", "failed", "cancelled"]],
      ["preflight.decision.", ["allow", "warn_with_tips", "block_critical"]],
      ["preflight.installStage.", ["downloading", "verifying", "extracting", "complete"]],
      ["swap.preblurStage.", ["loading_segmenter", "loading_ai_models", "extracting_frames", "encoding_guide", "done"]],
    ];
    const features = ["ref2va", "fl2va", "h3_image", "upscale", "ideogram_image"].flatMap((f) => [
      `models.features.${f}.name`,
      `models.features.${f}.desc`,
    ]);
    const keys = [...ids.flatMap(([prefix, names]) => names.map((n) => prefix + n)), ...features];
    expect(keys.filter((k) => !enKeys.has(k))).toEqual([]);
  });
});

describe("lookups", () => {
  it("starts in Thai, falls back to English and shows an unknown key as itself", () => {
    expect(i18n.language).toBe("th");
    expect(i18n.t("nav.settings")).toBe("ตั้งค่าระบบ");
    expect(i18n.t("navShort.ref2va")).toBe("Reference");
    expect(i18n.t("preflight.issue.gpuOnFire")).toBe("preflight.issue.gpuOnFire");
  });

  it("forces English for one lookup", () => {
    expect(i18n.t("nav.models", { lng: "en" })).toBe("Model Manager");
    expect(i18n.t("nav.models")).toBe("จัดการโมเดล");
  });

  it("inserts values as they are and leaves a missing placeholder visible", async () => {
    await i18n.changeLanguage("en");
    expect(i18n.t("models.confirmDelete", { name: "<b>x</b> & y" })).toBe("Delete <b>x</b> & y to reclaim disk space?");
    expect(i18n.t("preflight.updateTo")).toBe("Update to {{version}}");
    expect(i18n.t("modelsMove.busy.renderJobs", { count: 1 })).toBe("1 render job(s) running");
    expect(i18n.t("modelsMove.busy.renderJobs", { count: 3 })).toBe("3 render job(s) running");
  });

  it("the switch turns th into en and anything else into th; the document follows", async () => {
    expect([otherLanguage("th"), otherLanguage("en"), otherLanguage("de")]).toEqual(["en", "th", "th"]);
    await i18n.changeLanguage("en");
    expect(document.documentElement.lang).toBe("en");
  });
});
