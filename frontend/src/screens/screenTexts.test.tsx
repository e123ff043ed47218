// Walks every screen of the application, and the first-run wizard, in both
// languages over a full set of back-end answers, and reads what a user
// would see: no text key, no source word (a stage or setting name as the
// code spells it) and, in Thai, no English word beyond the names the
// product keeps in Latin letters.
import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { AppRoot } from "../components/AppRoot";
import { isLazyScreen } from "../components/lazyScreen";
import { screens } from "./registry";
import { createAppStore } from "../store/appStore";
import { AppStoreContext } from "../store/useAppStore";
import { installFakeShell, type ShellMessage } from "../test/fakeShell";
import { sampleEngineStatus, sampleJob, sampleSettings, sampleLicenceStatus, sampleTelemetry, sampleUpdater } from "../test/fakeBackend";
import type * as T from "../lib/types";
import type { TabId } from "../store/appStore";
import en from "../i18n/en";

const GPU = "NVIDIA GeForce RTX 4090";
const MB = 1024 * 1024;

const model = (id: string, filename: string, installed: boolean, over: Partial<T.ModelEntryStatus> = {}): T.ModelEntryStatus => ({
  id,
  displayName: id,
  subfolder: "diffusion_models",
  filename,
  hfRepo: "org/repo",
  approxSizeMb: 2048,
  installed,
  installedBytes: installed ? 2048 * MB : 0,
  partialBytes: 0,
  ...over,
});

const files = [
  model("h3dit", "h3dit.safetensors", true),
  model("h3te", "h3te.safetensors", false, { partialBytes: 5 * MB }),
  model("relaydit", "relaydit.safetensors", false),
];

const feature = (featureKey: string, models: T.ModelEntryStatus[], over: Partial<T.FeatureReadiness> = {}): T.FeatureReadiness => ({
  featureKey,
  ready: models.every((m) => m.installed),
  missingCount: models.filter((m) => !m.installed).length,
  missingApproxMb: models.filter((m) => !m.installed).length * 2048,
  hasEnoughDiskSpace: true,
  models,
  ...over,
});

const overview: T.ModelsOverview = {
  activeQuant: "int4",
  features: [
    feature("h3_image", [files[0]!]),
    feature("ref2va", files.slice(0, 2)),
    feature("fl2va", files.slice(0, 2), { hasEnoughDiskSpace: false }),
    feature("upscale", [files[2]!]),
    feature("ideogram_image", [files[2]!]),
  ],
  allModels: files,
  storage: {
    modelsDir: "/home/u/models",
    diskAvailableGb: 54,
    pellumCachePath: "/home/u/.cache/pellum",
    pellumCachePaths: [],
    pellumCacheBytes: 0,
    totalManagedBytes: 9 * MB,
  },
  hasHfToken: false,
};

const hardware: T.HardwareReport = {
  grade: "needs_driver_update",
  gpu: {
    detected: true,
    name: GPU,
    archTag: "Ada",
    driverVersion: "551.23",
    cudaDriverVersion: "12.4",
    vramTotalMb: 24576,
    vramFreeMb: 20000,
  },
  memory: { ramTotalMb: 65536, ramAvailableMb: 40000, commitLimitMb: 80000, commitAvailableMb: 50000 },
  disk: { targetPath: "/home/u/models", mountPoint: "/home", totalGb: 900, availableGb: 54 },
  safetyProfile: {
    tier: "tier_s",
    recommendedQuant: "int4",
    maxSafeWidth: 1280,
    maxSafeHeight: 736,
    maxSafeSeconds: 10,
    dynamicVramBudgetMb: 20000,
    disablePreloadCodecs: false,
  },
  issues: [
    {
      code: "oldDriver",
      severity: "warn",
      titleKey: "preflight.issue.oldDriver",
      detail: "driver detail",
      actionUrl: "https://example.org",
    },
  ] as T.HardwareIssue[],
};

const minute = (m: number) => `2026-12-31T10:${String(m).padStart(2, "0")}:00Z`;
const jobs: T.RenderJobRecord[] = [
  sampleJob("studio-done", { outputPath: "/out/a.mp4", finishedAt: minute(1), seed: 7, qualityPreset: "draft" }),
  sampleJob("studio-failed", { status: "failed", stage: "failed", error: "engine error text" }),
  sampleJob("studio-running", { status: "running", stage: "denoising", progressPercent: 40, step: 3, totalSteps: 8 }),
  sampleJob("image-done", { mode: "h3_image", outputPath: "/out/b.png", durationSecs: 1 }),
  sampleJob("up-done", {
    source: "upscale",
    mode: "ref2va",
    outputPath: "/out/c.mp4",
    upscaleSourcePath: "/in/c.mp4",
    upscaleScale: 2,
    finishedAt: minute(2),
  }),
  sampleJob("up-running", { source: "upscale", status: "running", stage: "upscale", progressPercent: 0 }),
  sampleJob("up-failed", { source: "upscale", status: "failed", stage: "failed", error: "upscale error text" }),
  sampleJob("up-cancelled", { source: "upscale", status: "cancelled", stage: "cancelled" }),
  sampleJob("swap-failed", { source: "swap", status: "failed", stage: "failed", error: "swap error text" }),
  sampleJob("swap-done", { source: "swap", outputPath: "/out/d.mp4", refs: ["/in/p.png", "/in/v.mp4"], finishedAt: minute(3) }),
  sampleJob("swap-running", { source: "swap", status: "running", stage: "window_2_of_4", progressPercent: 50 }),
  sampleJob("avatar-done", { source: "avatar", outputPath: "/out/e.mp4", audioFile: "/in/voice.wav" }),
];

// The jobs' creation time too, so every date shown is the same moment.
const updater = sampleUpdater({ lastCheckedAt: "2026-12-31T10:00:00Z" });

const downloads: T.DownloadProgress[] = [
  {
    filename: "relaydit.safetensors",
    displayName: "relaydit",
    subfolder: "diffusion_models",
    state: "downloading",
    downloadedBytes: 5 * MB,
    totalBytes: 50 * MB,
    percent: 10,
    speedMbps: 12,
    etaSecs: 65,
    error: null,
  },
  {
    filename: "h3te.safetensors",
    displayName: "h3te",
    subfolder: "text_encoders",
    state: "paused",
    downloadedBytes: 5 * MB,
    totalBytes: 50 * MB,
    percent: 10,
    speedMbps: 0,
    etaSecs: null,
    error: null,
  },
];

// The back end's answers, by command.
// The page opens in the saved language: the one the test looks at.
let savedLanguage = "th";
const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
  get_settings: () => sampleSettings({ language: savedLanguage }),
  get_live_telemetry: () => sampleTelemetry(),
  run_hardware_check: () => hardware,
  // ffmpeg found only on the system path, which the screens name in words.
  get_engine_status: () => sampleEngineStatus({ pellumCanRollbackTo: "0.5.18", ffmpegVersion: "system-path", ffmpegPinnedVersion: null }),
  take_post_update_engine_plan: () => ({ pellum: false, ffmpeg: false, pellumVersion: null, ffmpegVersion: null }),
  get_models_overview: () => overview,
  list_model_downloads: () => downloads,
  list_local_loras: () => [{ filename: "style.safetensors", path: "/home/u/models/loras/style.safetensors", sizeBytes: 5 * MB }],
  list_render_jobs: () => jobs,
  scan_stranded_models: () => ({
    dir: "/old/models",
    files: 3,
    totalBytes: 3 * MB,
    duplicateBytes: MB,
    conflicts: ["x.safetensors"],
    mergeable: true,
  }),
  get_upscale_status: () => ({ engineSupported: true, engineVersion: "0.5.20", modelsInstalled: false, ready: false }),
  updater_status: () => updater,
  get_agent_server_status: () => ({
    running: true,
    port: 17860,
    mcpUrl: "http://127.0.0.1:17860/mcp",
    restBaseUrl: "http://127.0.0.1:17860/api/v1",
    tokenPreview: "qn_1234••••••••abcd",
    requestCount: 1,
    recentLogs: [
      { id: "1", timestamp: "2026-12-31T10:00:00+00:00", protocol: "MCP", action: "tools/list", statusCode: 200, ok: true, detail: "OK" },
    ],
  }),
  get_agent_api_token: () => "qn_" + "0".repeat(64),
  get_copilot_config: () => ({ hasApiKey: true, activeModel: "google/gemini-3.8-flash", recommendedModels: [] }),
  get_storage_choices: () => ({
    drives: [{ mount: "/", label: "", totalBytes: 900 * 1024 * MB, freeBytes: 54 * 1024 * MB, isSystem: true }],
    defaultModelsDir: "/home/u/models",
    defaultOutputsDir: "/home/u/outputs",
  }),
  check_render_preflight: () => ({
    decision: "allow",
    estimatedRamNeedMb: 14438,
    availableRamMb: 40000,
    availableCommitMb: 50000,
    tips: [],
  }),
  get_model_license_status: () => sampleLicenceStatus(),
};

// Values the back end or the user supplied: shown as they are, so not texts of the page.
const DATA = [
  "up-running",
  "up-failed",
  "up-cancelled",
  GPU,
  "/home/u/models/loras/style.safetensors",
  "/home/u/.cache/pellum",
  "/home/u/models",
  "/home/u/outputs",
  "/home/u/Videos/Zorvane",
  "/old/models",
  "google/gemini-3.8-flash",
  "http://127.0.0.1:17860/mcp",
  "http://127.0.0.1:17860/api/v1",
  "qn_1234••••••••abcd",
  "tools/list",
  "driver detail",
  "engine error text",
  "upscale error text",
  "swap error text",
  "a cat",
  "org/repo",
  ...files.flatMap((f) => [f.filename, f.id]),
  "style.safetensors",
  "x.safetensors",
  "relaydit",
  "h3te",
  "a.mp4",
  "c.mp4",
  "d.mp4",
  "e.mp4",
  "b.png",
  "/home",
  "Ada",
  "notes",
  "diffusion_models/",
  "text_encoders/",
];

// The agent screen lists the MCP tools by the names an agent calls them.
const TOOL_NAMES =
  /\b(?:get_prompting_guide|get_system_status|list_models|generate_image|generate_video_ref2va|generate_video_fl2va|list_jobs|get_job_status|delete_job)\b/g;

// Names and units that read the same in both languages.
const LATIN_NAMES = new Set(
  (
    "Zorvane AI Studio MiniMax H3 MiniMax-H3 H3-Image Ideogram pellum FFmpeg ffmpeg LGPL ostrelle-ai/pellum RelayVSR " +
    "Ref2VA FL2VA Reference First/Last Image Upscale Avatar Swap Talking Character Agent MCP REST API URL JSON HTTP " +
    "OpenRouter LoRA LoRAs HF Hugging Face NVIDIA CUDA GPU VRAM RAM Swap CPU SD HD Full Draft Turbo Auto Guide Mute " +
    "GB MB KB B MP px s m h x2 x4 TH EN OK INT4 NVFP4 RTX safetensors Ctrl Enter Lucide P V Euler LCM PiFlow CFG " +
    "OpenPose W-line W Smart Guardrails doctor Gemini Flash Gemma AnyFlow Quenby VAE 2D Vision Vision-to-Text M4 Prompt Enhance " +
    "First Last ostrelle-ai sk-or-v1- Tier S Community License Non-Commercial Model Agreement bellrow-ai Vlog Podcast Ref2V I2V seed Quantisation Commit Limit " +
    "Key sk-or-v1 A Z English " +
    // the agent screen: transports, clients and the words of its tool table
    "Local LAN Bearer Token Streamable Endpoint Antigravity Claude Code Cursor Windsurf Codex Desktop n8n cURL Never-list d " +
    "Image-to-Video model ideogram46 N H3-Image MiniMax-H3-Image MiniMax-H3-Character-Swap-LoRA"
  ).split(/\s+/),
);

const KEY = new RegExp(`\\b(?:${Object.keys(en).join("|")})\\.[A-Za-z_]+`);
const SOURCE_WORDS = /system-path|KILL_ON_CLOSE|preload=|blurring|loading_ai_models|encoding_guide|\b[a-z]+_[a-z0-9_]+\b/;

/** Every text a user can read or hear: text nodes and the labels of elements. */
function visibleTexts(root: HTMLElement): string[] {
  const out: string[] = [];
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      const text = node.textContent?.trim();
      if (text) out.push(text);
      return;
    }
    if (!(node instanceof HTMLElement)) return;
    // The engine's own output and the user's typing are data.
    if (["PRE", "TEXTAREA", "SCRIPT", "STYLE"].includes(node.tagName)) return;
    for (const attr of ["title", "aria-label", "placeholder", "alt"]) {
      const value = node.getAttribute(attr)?.trim();
      if (value) out.push(value);
    }
    node.childNodes.forEach(walk);
  };
  walk(root);
  return out;
}

// Addresses, routes and units read the same in both languages.
const ADDRESSES = /https?:\/\/\S+|\b(?:GET|POST|DELETE) \/\S+|°C|MB\/s|<(?:Picture|Video) [0-9.N]+>/g;

function withoutData(text: string): string {
  let t = text.replace(TOOL_NAMES, " ").replace(ADDRESSES, " ");
  for (const d of [...DATA].sort((a, b) => b.length - a.length)) t = t.split(d).join(" ");
  return t;
}

function faults(texts: string[], lang: string): string[] {
  const found: string[] = [];
  for (const raw of texts) {
    const text = withoutData(raw);
    if (KEY.test(text)) found.push(`key: ${raw}`);
    if (SOURCE_WORDS.test(text)) found.push(`source word: ${raw}`);
    if (lang === "th") {
      const words = text.match(/[A-Za-z0-9][A-Za-z0-9+-]*/g) ?? [];
      const english = words.filter((w) => /[A-Za-z]/.test(w) && !/^x?\d/.test(w) && !LATIN_NAMES.has(w));
      if (english.length > 0) found.push(`English in Thai: ${english.join(" ")} <- ${raw}`);
    }
  }
  return found;
}

/** Each fault once, under the first screen that showed it. */
function addOnce(into: string[], where: string, found: string[]) {
  for (const f of found) if (!into.some((seen) => seen.endsWith(`: ${f}`))) into.push(`${where}: ${f}`);
}

let shell: ReturnType<typeof installFakeShell>;

beforeEach(() => {
  HTMLMediaElement.prototype.play = () => Promise.resolve();
  HTMLMediaElement.prototype.pause = () => {};
  shell = installFakeShell((m: ShellMessage) => {
    const answer = answers[m.cmd];
    return answer ? answer(m.args) : null;
  });
});

afterEach(async () => {
  shell.remove();
  await i18n.changeLanguage("th");
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
};

async function showApp(lang: string) {
  // Every screen's code is fetched ahead, so that a walk through the tabs
  // sees each screen as soon as its tab opens.
  const all = [...Object.values(screens.creation), ...Object.values(screens.system), screens.setupWizard];
  await Promise.all(all.map((s) => (s && isLazyScreen(s) ? s.load() : null)));
  savedLanguage = lang;
  await i18n.changeLanguage(lang);
  const store = createAppStore();
  render(
    <AppStoreContext.Provider value={store}>
      <AppRoot />
    </AppStoreContext.Provider>,
  );
  await settle();
  return store;
}

const TABS: TabId[] = ["ref2va", "fl2va", "image", "upscale", "avatar", "swap", "models", "preflight", "agent", "settings"];

// A walk through every screen takes a while on a busy machine.
const WALK_MS = 60_000;

describe.each(["th", "en"])("what the screens show in %s", (lang) => {
  it(
    "every tab",
    async () => {
      const store = await showApp(lang);
      expect(i18n.language).toBe(lang);
      const found: string[] = [];
      const dates = new Set<string>();
      for (const tab of TABS) {
        act(() => store.actions.setActiveTab(tab));
        await settle();
        if (tab === "preflight") {
          const test = document.querySelector<HTMLButtonElement>("[data-testid=preflight-screen] button");
          fireEvent.click(test!);
          await settle();
          expect(document.querySelector("[data-testid=guardrail-verdict]")).not.toBeNull();
        }
        const sections = tab === "settings" ? ["general", "performance", "ai", "updates", "about"] : [null];
        for (const section of sections) {
          if (section) {
            act(() => store.actions.openSettingsSection(section as never));
            await settle();
          }
          const texts = visibleTexts(document.body);
          addOnce(found, `${tab}${section ? "/" + section : ""}`, faults(texts, lang));
          for (const text of texts) if (/\d{1,2}\/\d{1,2}\/\d{4}/.test(text)) dates.add(`${tab}: ${text}`);
        }
      }
      expect(found).toEqual([]);
      // Every card and the update check write the one moment in one format.
      const formats = new Set([...dates].map((d) => d.slice(d.indexOf(": ") + 2)));
      expect([...dates].map((d) => d.split(":")[0])).toEqual(expect.arrayContaining(["ref2va", "upscale", "swap", "settings"]));
      expect(formats.size, [...dates].join("\n")).toBe(1);
    },
    WALK_MS,
  );

  it(
    "the first-run wizard's steps",
    async () => {
      answers.get_settings = () => sampleSettings({ setupCompleted: false, language: savedLanguage });
      try {
        await showApp(lang);
        const found: string[] = [];
        for (let step = 1; step <= 4; step++) {
          addOnce(found, `step ${step}`, faults(visibleTexts(document.body), lang));
          const next = [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) =>
            [i18n.t("setup.next"), i18n.t("setup.engine.skip")].includes(b.textContent?.trim() ?? ""),
          );
          if (!next) break;
          fireEvent.click(next);
          await settle();
        }
        expect(document.body.textContent).toContain(i18n.t("setup.modes.title"));
        expect(found).toEqual([]);
      } finally {
        answers.get_settings = () => sampleSettings({ language: savedLanguage });
      }
    },
    WALK_MS,
  );
});
