// The agent screen's rules that need no React: the port field, the addresses
// the screen shows, and the ready-made texts that connect a client.
import type { AgentConnectionTestResult, AgentServerStatus } from "../../lib/types";

export const DEFAULT_PORT = 17860;
export const TOKEN_PLACEHOLDER = "<YOUR_ZORVANE_TOKEN>";
export const SERVER_NAME = "zorvane-ai-studio";

export type SnippetTab = "agent_prompt" | "antigravity" | "cursor" | "claude" | "curl";
export type TextLanguage = "en" | "th";

/**
 * The connection test's line in the page's language, from the result's
 * figures; the back end's English summary only when they are missing.
 */
export function testSummaryText(result: AgentConnectionTestResult, t: (key: string, values?: Record<string, unknown>) => string): string {
  const { protocolVersion, toolsCount, latencyMs } = result;
  if (typeof toolsCount !== "number" || typeof latencyMs !== "number") return String(result.summary ?? "");
  return t("agent.testSummary", {
    protocol: typeof protocolVersion === "string" ? protocolVersion : "unknown",
    count: toolsCount,
    ms: latencyMs,
  });
}

/** The port field keeps digits only. */
export const digitsOnly = (text: string) => text.replace(/\D/g, "");

/** The port to start on, or null when the text is not a whole number from 1024 to 65535. */
export function parsePort(text: string): number | null {
  if (!/^\d+$/.test(text.trim())) return null;
  const port = Number(text.trim());
  return port >= 1024 && port <= 65535 ? port : null;
}

export function shownPort(status: AgentServerStatus | null, portText: string): number {
  if (status?.port) return status.port;
  const typed = Number(portText);
  return portText !== "" && Number.isFinite(typed) && typed > 0 ? typed : DEFAULT_PORT;
}

export interface Endpoints {
  mcpUrl: string;
  restBase: string;
}

export function endpoints(status: AgentServerStatus | null, portText: string): Endpoints {
  const base = `http://127.0.0.1:${shownPort(status, portText)}`;
  return { mcpUrl: status?.mcpUrl || `${base}/mcp`, restBase: status?.restBaseUrl || `${base}/api/v1` };
}

/** The token that goes into the texts: the real one only when asked for and known. */
export const snippetToken = (token: string, includeToken: boolean) => (includeToken && token ? token : TOKEN_PLACEHOLDER);

export interface SnippetInput extends Endpoints {
  token: string;
}

export function agentPrompt({ mcpUrl, restBase, token }: SnippetInput): string {
  return [
    "Connect to my local Zorvane AI Studio MCP server (MiniMax-H3 local AI video, audio & 16MP image generator running on my PC):",
    "",
    `- Server Name: ${SERVER_NAME}`,
    "- Transport: Streamable HTTP (JSON-RPC 2.0)",
    `- MCP URL: ${mcpUrl}`,
    `- Auth Header: Authorization: Bearer ${token}`,
    `- REST API Fallback: ${restBase} (same Bearer token)`,
    "",
    "Please do the following now:",
    `1. Add "${SERVER_NAME}" to your MCP server configuration (using the Streamable HTTP URL and Authorization Bearer header above). ` +
      `If your client uses stdio-only MCP config, bridge it with: npx -y mcp-remote ${mcpUrl} --header "Authorization: Bearer ${token}". ` +
      "If you don't support editing MCP config directly, call the REST API endpoints directly with curl/HTTP.",
    "2. Verify the connection by calling `get_system_status` and `list_models`, then report back the detected GPU, free VRAM/RAM, " +
      "and which modes (Ref2VA / FL2VA / H3-Image / Ideogram 4.6) are ready.",
    "3. When generating media later:",
    "   - Call `get_prompting_guide` first and follow the official MiniMax-H3 prompting guide: the exact 6-section schema " +
      'with the speech form "(S1) <d>[Language] ...</d>" for `Ref2VA`, compact 1–3 sentences without "<Picture 1>" for `FL2VA`, ' +
      'and a compact 2–3 sentence photographic brief for `H3-Image`. For Ideogram 4.6 call it with `mode: "ideogram"`: plain English, ' +
      'visible text in double quotes, references named "the first image", no "<Picture N>", no negative prompt.',
    '   - Use `generate_image` (add `model: "ideogram46"` for Ideogram 4.6), `generate_video_ref2va` or `generate_video_fl2va`. ' +
      "If Ideogram answers `IDEOGRAM_LICENSE_REQUIRED` or `IDEOGRAM_MODELS_MISSING`, ask me to accept its licence and download it " +
      "in the Zorvane app; you cannot do that yourself.",
    "   - Always poll `get_job_status` until it is completed, then return the final output file path.",
  ].join("\n");
}

const json = (value: unknown) => JSON.stringify(value, null, 2);

function serverEntry(urlKey: "serverUrl" | "url", { mcpUrl, token }: SnippetInput) {
  return json({ mcpServers: { [SERVER_NAME]: { [urlKey]: mcpUrl, headers: { Authorization: `Bearer ${token}` } } } });
}

function claudeSnippet({ mcpUrl, token }: SnippetInput): string {
  return [
    "# Claude Code CLI (1-line setup)",
    `claude mcp add --transport http ${SERVER_NAME} ${mcpUrl} --header "Authorization: Bearer ${token}"`,
    "",
    "# Or Claude Desktop (~/.config/Claude/claude_desktop_config.json)",
    json({
      mcpServers: {
        [SERVER_NAME]: { command: "npx", args: ["-y", "mcp-remote", mcpUrl, "--header", `Authorization: Bearer ${token}`] },
      },
    }),
  ].join("\n");
}

function curlSnippet({ restBase, token }: SnippetInput): string {
  const body = {
    prompt: "Medium shot of <Picture 1> smiling at camera in a sunlit cafe, natural room tone",
    refs: ["/path/to/character.png"],
    width: 768,
    height: 448,
    durationSecs: 5,
    qualityPreset: "turbo",
  };
  return [
    "# 1) Check GPU & engine status",
    `curl -H "Authorization: Bearer ${token}" \\`,
    `  ${restBase}/system`,
    "",
    "# 2) Enqueue a Ref2VA video render",
    `curl -X POST ${restBase}/generate/ref2va \\`,
    `  -H "Authorization: Bearer ${token}" \\`,
    '  -H "Content-Type: application/json" \\',
    `  -d '${JSON.stringify(body)}'`,
  ].join("\n");
}

export function snippetText(tab: SnippetTab, input: SnippetInput): string {
  switch (tab) {
    case "agent_prompt":
      return agentPrompt(input);
    case "antigravity":
      return serverEntry("serverUrl", input);
    case "cursor":
      return serverEntry("url", input);
    case "claude":
      return claudeSnippet(input);
    case "curl":
      return curlSnippet(input);
  }
}

export interface SnippetTabInfo {
  id: SnippetTab;
  /** An i18n key, or the client's own name. */
  label: string;
  labelIsKey: boolean;
  hint: Record<TextLanguage, string>;
}

export const SNIPPET_TABS: readonly SnippetTabInfo[] = [
  {
    id: "agent_prompt",
    label: "agent.tabAgentPrompt",
    labelIsKey: true,
    hint: {
      en: "Paste this prompt directly into any AI Agent chat (Antigravity, Claude Code, Cursor, Codex) so it configures MCP and tests the connection for you.",
      th: "ก๊อปคำสั่งนี้ไปวางในแชทของ AI Agent (Antigravity, Claude Code, Cursor, Windsurf, Codex) เพื่อให้ Agent เชื่อมต่อ MCP และทดสอบระบบให้เองทันที",
    },
  },
  {
    id: "antigravity",
    label: "Antigravity",
    labelIsKey: false,
    hint: {
      en: "Paste into Antigravity's `mcp_config.json` (Streamable HTTP MCP server).",
      th: "วางลงในไฟล์ MCP config ของ Antigravity (`mcp_config.json`) — เชื่อมต่อผ่าน Streamable HTTP ตรงทันที",
    },
  },
  {
    id: "cursor",
    label: "Cursor",
    labelIsKey: false,
    hint: {
      en: "Paste into `~/.cursor/mcp.json` or your project's `.cursor/mcp.json`.",
      th: "วางลงใน `~/.cursor/mcp.json` หรือ `.cursor/mcp.json` ในโปรเจกต์ของคุณ",
    },
  },
  {
    id: "claude",
    label: "Claude Code / Desktop",
    labelIsKey: false,
    hint: {
      en: "Run the one-liner in Claude Code CLI, or paste the JSON into `~/.config/Claude/claude_desktop_config.json`.",
      th: "รันคำสั่งบรรทัดเดียวใน Claude Code CLI หรือวาง JSON ใน `~/.config/Claude/claude_desktop_config.json`",
    },
  },
  {
    id: "curl",
    label: "n8n / REST cURL",
    labelIsKey: false,
    hint: {
      en: "Call directly from n8n HTTP Request Node, Python, or cURL with Bearer Auth.",
      th: "เรียกผ่าน n8n HTTP Request Node หรือเชลล์ / cURL ได้โดยตรง (ใส่ Header Authorization: Bearer)",
    },
  },
];

export interface AgentTool {
  name: string;
  route: string;
  description: Record<TextLanguage, string>;
}

export const AGENT_TOOLS: readonly AgentTool[] = [
  {
    name: "get_prompting_guide",
    route: "GET /api/v1/prompting-guide",
    description: {
      en: "Fetch official MiniMax-H3 prompting rules, 6-section schema, <d> speech syntax, and Never-list",
      th: "ดึงคู่มือเขียนพรอมต์ฉบับทางการของ MiniMax-H3 (6 หัวข้อ, แท็กเสียง <d>, กฎ FL2VA/H3-Image และ Never-list)",
    },
  },
  {
    name: "get_system_status",
    route: "GET /api/v1/system",
    description: {
      en: "Inspect NVIDIA GPU, live VRAM/RAM, temperature, and engine status",
      th: "เช็กการ์ดจอ, VRAM/RAM สด, อุณหภูมิ และสถานะ pellum/ffmpeg",
    },
  },
  {
    name: "list_models",
    route: "GET /api/v1/models",
    description: {
      en: "List installed vs missing models per feature and local LoRAs",
      th: "ดูรายการโมเดลที่ติดตั้งแล้ว/ขาดอยู่ และคลัง LoRA",
    },
  },
  {
    name: "generate_image",
    route: "POST /api/v1/generate/image",
    description: {
      en: 'Enqueue a still image: MiniMax-H3-Image, or Ideogram 4.6 (model: "ideogram46") for text in images and edits',
      th: 'สั่งเจนภาพนิ่ง: MiniMax-H3-Image หรือ Ideogram 4.6 (model: "ideogram46" สำหรับตัวหนังสือในภาพและแก้ภาพ)',
    },
  },
  {
    name: "generate_video_ref2va",
    route: "POST /api/v1/generate/ref2va",
    description: {
      en: "Enqueue a Ref2VA reference-to-video + stereo audio job",
      th: "สั่งเจนวิดีโอ+เสียงจากภาพ/วิดีโออ้างอิง (<Picture 1..N>)",
    },
  },
  {
    name: "generate_video_fl2va",
    route: "POST /api/v1/generate/fl2va",
    description: {
      en: "Enqueue an FL2VA first/last-frame video job",
      th: "สั่งเจนวิดีโอจากเฟรมต้น-ท้าย (FL2VA Image-to-Video)",
    },
  },
  {
    name: "list_jobs",
    route: "GET /api/v1/jobs",
    description: {
      en: "List recent render jobs with status and output paths",
      th: "ดึงรายการงานเรนเดอร์ล่าสุดพร้อมสถานะและไฟล์ผลลัพธ์",
    },
  },
  {
    name: "get_job_status",
    route: "GET /api/v1/jobs/:id",
    description: {
      en: "Poll progress percentage and final output path of a job",
      th: "ติดตามความคืบหน้า (%) และตำแหน่งไฟล์ผลลัพธ์ของงาน",
    },
  },
  {
    name: "delete_job",
    route: "DELETE /api/v1/jobs/:id",
    description: {
      en: "Delete job from history and move output file to the Trash",
      th: "ลบงานออกจากประวัติและย้ายไฟล์ผลลัพธ์ลงถังขยะ",
    },
  },
];

/** Texts that are not translation keys are Thai unless the page is in English. */
export const textLanguage = (pageLanguage: string): TextLanguage => (pageLanguage.startsWith("en") ? "en" : "th");
