import { describe, expect, it } from "vitest";
import type { AgentServerStatus } from "../../lib/types";
import i18n from "../../i18n";
import {
  agentPrompt,
  digitsOnly,
  endpoints,
  parsePort,
  SNIPPET_TABS,
  snippetText,
  snippetToken,
  testSummaryText,
  TOKEN_PLACEHOLDER,
} from "./agentModel";

const status = (over: Partial<AgentServerStatus> = {}): AgentServerStatus => ({
  running: true,
  port: 18001,
  mcpUrl: "http://127.0.0.1:18001/mcp",
  restBaseUrl: "http://127.0.0.1:18001/api/v1",
  tokenPreview: "qn_1234••••••••abcd",
  requestCount: 0,
  recentLogs: [],
  ...over,
});

const TOKEN = "qn_" + "ab".repeat(32);
const input = { mcpUrl: "http://127.0.0.1:17860/mcp", restBase: "http://127.0.0.1:17860/api/v1", token: TOKEN };

describe("port field", () => {
  it.each([
    ["80", null],
    ["1023", null],
    ["1024", 1024],
    ["17860", 17860],
    ["65535", 65535],
    ["65536", null],
    ["70000", null],
    ["", null],
  ])("%j starts on %s", (text, port) => {
    expect(parsePort(text)).toBe(port);
  });

  it("keeps digits only as the user types", () => {
    expect(digitsOnly("17a8-6 0")).toBe("17860");
  });
});

describe("addresses", () => {
  it.each([
    ["the status's own", status(), "17860", "http://127.0.0.1:18001/mcp", "http://127.0.0.1:18001/api/v1"],
    ["the typed port before any status", null, "19000", "http://127.0.0.1:19000/mcp", "http://127.0.0.1:19000/api/v1"],
    ["the default on an empty field", null, "", "http://127.0.0.1:17860/mcp", "http://127.0.0.1:17860/api/v1"],
    [
      "the port when urls are blank",
      status({ mcpUrl: "", restBaseUrl: "" }),
      "",
      "http://127.0.0.1:18001/mcp",
      "http://127.0.0.1:18001/api/v1",
    ],
  ])("%s", (_, s, text, mcp, rest) => {
    expect(endpoints(s, text)).toEqual({ mcpUrl: mcp, restBase: rest });
  });
});

describe("snippets", () => {
  it.each([
    [TOKEN, false],
    ["", true],
    ["", false],
  ])("token %j with include %s gives the placeholder everywhere", (token, include) => {
    const shown = snippetToken(token, include);
    expect(shown).toBe(TOKEN_PLACEHOLDER);
    for (const tab of SNIPPET_TABS) {
      const text = snippetText(tab.id, { ...input, token: shown });
      expect(text).toContain(TOKEN_PLACEHOLDER);
      expect(text).not.toContain("qn_");
    }
  });

  it("carries the real token in every bearer header when included", () => {
    expect(snippetToken(TOKEN, true)).toBe(TOKEN);
    for (const tab of SNIPPET_TABS) {
      expect(snippetText(tab.id, input)).toContain(`Bearer ${TOKEN}`);
    }
  });

  it("writes the client configurations as two-space JSON", () => {
    const entry = (text: string) => JSON.parse(text).mcpServers["zorvane-ai-studio"];
    expect(entry(snippetText("antigravity", input))).toEqual({ serverUrl: input.mcpUrl, headers: { Authorization: `Bearer ${TOKEN}` } });
    expect(entry(snippetText("cursor", input))).toEqual({ url: input.mcpUrl, headers: { Authorization: `Bearer ${TOKEN}` } });
    expect(snippetText("cursor", input)).toContain('\n  "mcpServers": {\n    "zorvane-ai-studio"');
    const claude = snippetText("claude", input);
    const [cli, desktop] = claude.split("\n\n");
    expect(cli).toBe(
      "# Claude Code CLI (1-line setup)\n" +
        `claude mcp add --transport http zorvane-ai-studio ${input.mcpUrl} --header "Authorization: Bearer ${TOKEN}"`,
    );
    const [comment, ...body] = desktop.split("\n");
    expect(comment).toBe("# Or Claude Desktop (~/.config/Claude/claude_desktop_config.json)");
    expect(entry(body.join("\n"))).toEqual({
      command: "npx",
      args: ["-y", "mcp-remote", input.mcpUrl, "--header", `Authorization: Bearer ${TOKEN}`],
    });
  });

  it("gives a cURL pair with a POSIX reference path and line continuations", () => {
    const lines = snippetText("curl", input).split("\n");
    expect(lines[0]).toBe("# 1) Check GPU & engine status");
    expect(lines.slice(1, 3)).toEqual([`curl -H "Authorization: Bearer ${TOKEN}" \\`, `  ${input.restBase}/system`]);
    expect(lines[4]).toBe("# 2) Enqueue a Ref2VA video render");
    expect(lines[5]).toBe(`curl -X POST ${input.restBase}/generate/ref2va \\`);
    const body = JSON.parse(
      lines
        .at(-1)!
        .replace(/^ {2}-d '/, "")
        .replace(/'$/, ""),
    );
    expect(body).toEqual({
      prompt: "Medium shot of <Picture 1> smiling at camera in a sunlit cafe, natural room tone",
      refs: ["/path/to/character.png"],
      width: 768,
      height: 448,
      durationSecs: 5,
      qualityPreset: "turbo",
    });
  });

  it("speaks of Linux places only", () => {
    const all = [
      ...SNIPPET_TABS.map((tab) => snippetText(tab.id, input)),
      ...SNIPPET_TABS.flatMap((tab) => [tab.hint.en, tab.hint.th]),
    ].join("\n");
    for (const windowsWord of ["%APPDATA%", "C:/", "C:\\", "PowerShell", "Recycle Bin"]) expect(all).not.toContain(windowsWord);
  });
});

describe("agent prompt", () => {
  it("names the server, its addresses and the token line by line", () => {
    const lines = agentPrompt(input).split("\n");
    expect(lines.slice(0, 9)).toEqual([
      "Connect to my local Zorvane AI Studio MCP server (MiniMax-H3 local AI video, audio & 16MP image generator running on my PC):",
      "",
      "- Server Name: zorvane-ai-studio",
      "- Transport: Streamable HTTP (JSON-RPC 2.0)",
      `- MCP URL: ${input.mcpUrl}`,
      `- Auth Header: Authorization: Bearer ${TOKEN}`,
      `- REST API Fallback: ${input.restBase} (same Bearer token)`,
      "",
      "Please do the following now:",
    ]);
    expect(lines[9]).toContain(`bridge it with: npx -y mcp-remote ${input.mcpUrl} --header "Authorization: Bearer ${TOKEN}".`);
    expect(lines[10]).toMatch(/^2\. Verify the connection by calling `get_system_status` and `list_models`/);
    expect(lines[11]).toBe("3. When generating media later:");
    expect(lines.slice(12)).toHaveLength(3);
    for (const bullet of lines.slice(12)) expect(bullet).toMatch(/^ {3}- /);
    expect(lines[13]).toContain("`IDEOGRAM_LICENSE_REQUIRED`");
    expect(lines[14]).toContain("`get_job_status`");
  });
});

describe("connection test line", () => {
  const result = {
    ok: true,
    latencyMs: 12,
    protocolVersion: "2024-11-05",
    toolsCount: 9,
    summary: "MCP 2024-11-05 OK • 9 tools ready (12 ms)",
  };
  const t = (lng: string) => (key: string, values?: Record<string, unknown>) => i18n.t(key, { ...values, lng });

  it("reads as the back end's summary in English and in Thai words in Thai", () => {
    expect(testSummaryText(result, t("en"))).toBe(result.summary);
    const thai = testSummaryText(result, t("th"));
    expect(thai).toMatch(/[\u0E00-\u0E7F]/);
    expect(thai).not.toContain("tools ready");
    expect(thai).toContain("9");
  });

  it("falls back to the summary when the figures are missing", () => {
    expect(testSummaryText({ ok: true, summary: "MCP OK" }, t("th"))).toBe("MCP OK");
  });
});
