// An agent as the official MCP SDK client makes one, polling the job list
// at a fixed pace over its own kept-alive connections, as the Agent screen
// tells agents to poll job status. Prints one JSON line: calls that
// succeeded and calls that failed (with the first few reasons).
// Not part of the test suite (it runs for a minute); see poll-demo.sh.
//
//   ZORVANE_MCP_URL=http://127.0.0.1:PORT/mcp ZORVANE_MCP_TOKEN=qn_... node poll.mjs SECS [DURATION_SECS]

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const url = new URL(process.env.ZORVANE_MCP_URL);
const token = process.env.ZORVANE_MCP_TOKEN;
const interval = Number(process.argv[2]) * 1000;
const duration = Number(process.argv[3] ?? "60") * 1000;

const client = new Client({ name: "zorvane-poll", version: "1.0.0" });
await client.connect(
  new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  }),
);
let ok = 0;
let failed = 0;
const errors = [];
const end = Date.now() + duration;
while (Date.now() < end) {
  try {
    await client.callTool({ name: "list_jobs", arguments: {} });
    ok++;
  } catch (e) {
    failed++;
    errors.push(String(e?.cause ?? e));
  }
  await new Promise((resolve) => setTimeout(resolve, interval));
}
console.log(JSON.stringify({ intervalSecs: interval / 1000, ok, failed, errors: errors.slice(0, 3) }));
process.exit(0);
