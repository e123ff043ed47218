// An AI agent as the official MCP TypeScript SDK makes one: connects to the
// agent server over Streamable HTTP with the bearer token, initialises,
// lists the tools, reads the system status, submits a render and follows
// the job until it ends. It also tries the SDK's older HTTP+SSE transport
// and a client without the token. Prints one JSON report on stdout.
//
//   ZORVANE_MCP_URL=http://127.0.0.1:PORT/mcp ZORVANE_MCP_TOKEN=qn_... node client.mjs

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { SSEClientTransport } from "@modelcontextprotocol/sdk/client/sse.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const url = new URL(process.env.ZORVANE_MCP_URL);
const token = process.env.ZORVANE_MCP_TOKEN;
const renderSeconds = Number(process.env.ZORVANE_RENDER_WAIT_SECS ?? "120");

function newClient() {
  return new Client({ name: "zorvane-sdk-test", version: "1.0.0" });
}

function authorised(extra = {}) {
  return { requestInit: { headers: { Authorization: `Bearer ${token}` } }, ...extra };
}

function toolText(result) {
  if (result.isError) throw new Error(`tool failed: ${result.content?.[0]?.text}`);
  return JSON.parse(result.content[0].text);
}

async function streamableSession(report) {
  // Every HTTP exchange of the transport, as the server saw it.
  const exchanges = [];
  const fetchSpy = async (input, init) => {
    const response = await fetch(input, init);
    exchanges.push({ method: init?.method ?? "GET", status: response.status });
    return response;
  };
  const client = newClient();
  const transport = new StreamableHTTPClientTransport(url, authorised({ fetch: fetchSpy }));
  await client.connect(transport);
  report.serverVersion = client.getServerVersion();
  report.negotiatedProtocol = transport.protocolVersion ?? null;
  report.instructions = (client.getInstructions() ?? "").length;

  const { tools } = await client.listTools();
  report.tools = tools.map((t) => t.name);

  const status = toolText(await client.callTool({ name: "get_system_status", arguments: {} }));
  report.systemStatusKeys = Object.keys(status);

  const job = toolText(
    await client.callTool({
      name: "generate_video_fl2va",
      arguments: { prompt: "a gull lands on a wooden post", width: 128, height: 128, durationSecs: 1 },
    }),
  );
  report.submitted = { id: job.id, status: job.status, source: job.source };

  const deadline = Date.now() + renderSeconds * 1000;
  let current = job;
  while (["queued", "running"].includes(current.status) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 250));
    current = toolText(await client.callTool({ name: "get_job_status", arguments: { jobId: job.id } }));
  }
  report.finished = { id: current.id, status: current.status, outputPath: current.outputPath ?? null };

  await client.close();
  report.exchanges = exchanges;
}

async function refusedWithoutToken(report) {
  const client = newClient();
  try {
    await client.connect(new StreamableHTTPClientTransport(url));
    report.withoutToken = "connected";
    await client.close();
  } catch (error) {
    report.withoutToken = String(error?.message ?? error);
  }
}

async function sseTransport(report) {
  const client = newClient();
  try {
    await client.connect(new SSEClientTransport(url, authorised()));
    report.sseTransport = "connected";
    await client.close();
  } catch (error) {
    report.sseTransport = String(error?.message ?? error);
  }
}

const report = {};
try {
  await streamableSession(report);
  await refusedWithoutToken(report);
  await sseTransport(report);
  report.ok = true;
} catch (error) {
  report.ok = false;
  report.error = String(error?.stack ?? error);
}
process.stdout.write(JSON.stringify(report) + "\n");
process.exit(report.ok ? 0 : 1);
