// An MCP client on the official SDK, for the tool bridge's tests.
//   node sdk_client.mjs URL TOKEN [STEP...]
// Each STEP is "list" or a JSON object {"call": name, "arguments": {...}}.
// Prints one JSON object: {"server": initialize info, "steps": [...]} or
// {"error": message} (exit 2) when connecting or a step fails.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, ...steps] = process.argv.slice(2);
const headers = token ? { Authorization: `Bearer ${token}` } : {};
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
const client = new Client({ name: "sdk-client-peer", version: "1.0.0" });
try {
  await client.connect(transport);
  const out = {
    server: { ...client.getServerVersion(), instructions: client.getInstructions(), capabilities: client.getServerCapabilities(), protocolVersion: transport.protocolVersion },
    steps: [],
  };
  for (const step of steps) {
    if (step === "list") {
      out.steps.push((await client.listTools()).tools.map((t) => t.name));
    } else {
      const { call, arguments: args } = JSON.parse(step);
      out.steps.push(await client.callTool({ name: call, arguments: args }));
    }
  }
  await transport.terminateSession();
  await client.close();
  console.log(JSON.stringify(out));
} catch (e) {
  console.log(JSON.stringify({ error: String(e?.message ?? e), code: e?.code }));
  process.exit(2);
}
