// An MCP server on the official SDK, for our client's tests.
//   node sdk_server.mjs                 standard streams
//   node sdk_server.mjs --http FILE     streamable HTTP on 127.0.0.1, port written to FILE
// Environment: PEER_TOOLS (tool count, default 3), PEER_PAGE (tools per page,
// default all), PEER_MODE ("hang-init", "hang-list", "slow-list" by PEER_DELAY ms, "fail-page-2"),
// PEER_JSON=1 (JSON answers instead of event streams), PEER_TOKEN (required
// bearer), PEER_ENV_FILE (writes the environment it got there), PEER_PID_FILE, PEER_LOG
// (appends one line per HTTP request: method and session).
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import {
  CallToolRequestSchema,
  ListToolsRequestSchema,
  EmptyResultSchema,
  ListRootsResultSchema,
} from "@modelcontextprotocol/sdk/types.js";
import { randomUUID } from "node:crypto";
import { appendFileSync, writeFileSync } from "node:fs";
import http from "node:http";

const mode = process.env.PEER_MODE ?? "";
const count = Number(process.env.PEER_TOOLS ?? 3);
const page = Number(process.env.PEER_PAGE ?? 0) || count || 1;
if (process.env.PEER_PID_FILE) writeFileSync(process.env.PEER_PID_FILE, String(process.pid));
if (process.env.PEER_ENV_FILE) writeFileSync(process.env.PEER_ENV_FILE, JSON.stringify(process.env));

const tools = [];
for (let i = 0; i < count; i++) {
  const tool = {
    name: i === 0 ? "echo" : `tool_${i}`,
    inputSchema: { type: "object", properties: { text: { type: "string" } } },
    title: "dropped by the client",
  };
  if (i % 2 === 0) tool.description = `tool number ${i}`;
  tools.push(tool);
}

function makeServer() {
  const server = new Server({ name: "sdk-peer", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => {
    if (mode === "hang-list") return new Promise(() => {});
    if (mode === "slow-list") await new Promise((done) => setTimeout(done, Number(process.env.PEER_DELAY ?? 1000)));
    const start = Number(request.params?.cursor ?? 0);
    if (mode === "fail-page-2" && start > 0) throw new Error("page two is broken");
    const result = { tools: tools.slice(start, start + page) };
    if (start + page < tools.length) result.nextCursor = String(start + page);
    return result;
  });
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const name = request.params.name;
    if (name === "echo") return { content: [{ type: "text", text: String(request.params.arguments?.text ?? "") }] };
    if (name === "probe_client") {
      // What our client says to a ping and to a request it does not serve.
      // Sent as part of this call, so over HTTP they ride on the call's own event stream.
      await extra.sendRequest({ method: "ping" }, EmptyResultSchema);
      let code = "none";
      try {
        await extra.sendRequest({ method: "roots/list" }, ListRootsResultSchema);
      } catch (e) {
        code = String(e.code);
      }
      return { content: [{ type: "text", text: `ping ok, roots/list ${code}` }] };
    }
    return { content: [{ type: "text", text: `no tool ${name}` }], isError: true };
  });
  return server;
}

if (process.argv[2] === "--http") {
  const sessions = new Map();
  const web = http.createServer(async (req, res) => {
    if (process.env.PEER_LOG)
      appendFileSync(process.env.PEER_LOG, `${req.method} ${req.headers["mcp-session-id"] ?? "-"} ${req.headers["authorization"] ?? "-"}\n`);
    if (process.env.PEER_TOKEN && req.headers["authorization"] !== `Bearer ${process.env.PEER_TOKEN}`) {
      res.writeHead(401).end("unauthorized");
      return;
    }
    if (mode === "hang-init") return;  // never answers
    const id = req.headers["mcp-session-id"];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: process.env.PEER_JSON === "1",
        onsessioninitialized: (sid) => sessions.set(sid, transport),
      });
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res);
  });
  web.listen(0, "127.0.0.1", () => writeFileSync(process.argv[3], String(web.address().port)));
} else if (mode === "hang-init") {
  process.stdin.resume();
} else {
  await makeServer().connect(new StdioServerTransport());
}
