// The official SDK client polling get_job_status / tools/list at a fixed interval for a minute over one kept-alive connection pool.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
const url = new URL(process.env.ZORVANE_MCP_URL);
const token = process.env.ZORVANE_MCP_TOKEN;
const interval = Number(process.argv[2]) * 1000;
const duration = Number(process.argv[3] ?? "60") * 1000;
const client = new Client({ name: "poll", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
let ok = 0, failed = 0; const errors = [];
const end = Date.now() + duration;
while (Date.now() < end) {
  try { await client.callTool({ name: "list_jobs", arguments: {} }); ok++; }
  catch (e) { failed++; errors.push(String(e?.cause ?? e)); }
  await new Promise((r) => setTimeout(r, interval));
}
console.log(JSON.stringify({ intervalSecs: interval / 1000, ok, failed, errors: errors.slice(0, 3) }));
process.exit(0);
