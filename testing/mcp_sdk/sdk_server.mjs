// An MCP server on the official SDK, for our client's tests.
//   node sdk_server.mjs                 standard streams
//   node sdk_server.mjs --http FILE     streamable HTTP on 127.0.0.1, port written to FILE
// Environment: PEER_TOOLS (tool count, default 3), PEER_PAGE (tools per page,
// default all), PEER_MODE ("hang-init", "hang-list", "slow-list" by PEER_DELAY ms, "fail-page-2",
// "exit-after-list": a last line on stderr and exit code 3 once the tools are listed),
// PEER_JSON=1 (JSON answers instead of event streams), PEER_TOKEN (required
// bearer), PEER_ENV_FILE (writes the environment it got there), PEER_PID_FILE, PEER_LOG
// (appends one line per HTTP request: method, session, authorization, path, Last-Event-ID),
// PEER_STANDALONE=1 (what a tool asks of the client goes on the GET stream, as the Python
// SDK's servers do), PEER_RESUME=1 (events are kept for replay; the probe ends the GET
// stream before it pings, so the ping arrives only on a stream resumed from the last event),
// PEER_REDIRECT (requests to /mcp are redirected: "307" or "302" to /mcp/, "elsewhere" with
// 307 to the same path on another host name).
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import {
  CallToolRequestSchema,
  ListToolsRequestSchema,
  EmptyResultSchema,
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
    if (mode === "exit-after-list")
      setTimeout(() => {
        process.stderr.write("starting up\nboom:   the server\tgave up\n\n");
        process.exit(3);
      }, 50);
    return result;
  });
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const name = request.params.name;
    if (name === "echo") return { content: [{ type: "text", text: String(request.params.arguments?.text ?? "") }] };
    if (name === "big") {
      // A result as large tools give: its text twice on the wire, once as structured content.
      const text = "x".repeat(Number(request.params.arguments?.bytes ?? 0));
      return { content: [{ type: "text", text }], structuredContent: { text } };
    }
    if (name === "probe_client") {
      // What our client says to a ping and to requests it does not serve. Sent
      // as part of this call, so over HTTP they ride on the call's own event
      // stream; standalone, on the GET stream.
      const standalone = process.env.PEER_STANDALONE === "1";
      const ask = (method) =>
        standalone ? server.request({ method }, EmptyResultSchema) : extra.sendRequest({ method }, EmptyResultSchema);
      if (process.env.PEER_RESUME === "1") {
        await server.sendToolListChanged();
        extra.closeStandaloneSSEStream?.();
      }
      await ask("ping");
      const codes = [];
      for (const method of ["roots/list", "sampling/createMessage", "elicitation/create"]) {
        try {
          await ask(method);
          codes.push(`${method} none`);
        } catch (e) {
          codes.push(`${method} ${e.code}`);
        }
      }
      return { content: [{ type: "text", text: `ping ok, ${codes.join(", ")}` }] };
    }
    return { content: [{ type: "text", text: `no tool ${name}` }], isError: true };
  });
  return server;
}

// Every event of every stream, in order, for replay after a Last-Event-ID.
class EventLog {
  constructor() {
    this.events = [];
  }
  async storeEvent(streamId, message) {
    const id = `${streamId}:${this.events.length + 1}`;
    this.events.push({ id, streamId, message });
    return id;
  }
  async getStreamIdForEventId(id) {
    return this.events.find((e) => e.id === id)?.streamId;
  }
  async replayEventsAfter(lastId, { send }) {
    const at = this.events.findIndex((e) => e.id === lastId);
    const streamId = this.events[at].streamId;
    for (const e of this.events.slice(at + 1)) if (e.streamId === streamId) await send(e.id, e.message);
    return streamId;
  }
}

if (process.argv[2] === "--http") {
  const sessions = new Map();
  const web = http.createServer(async (req, res) => {
    if (process.env.PEER_LOG)
      appendFileSync(
        process.env.PEER_LOG,
        `${req.method} ${req.headers["mcp-session-id"] ?? "-"} ${req.headers["authorization"] ?? "-"} ${req.url} ${req.headers["last-event-id"] ?? "-"}\n`,
      );
    const redirect = process.env.PEER_REDIRECT;
    if (redirect && req.url === "/mcp") {
      const port = web.address().port;
      if (redirect === "elsewhere") res.writeHead(307, { Location: `http://localhost:${port}/mcp/` }).end();
      else res.writeHead(Number(redirect), { Location: "/mcp/" }).end("moved\nto /mcp/");
      return;
    }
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
        eventStore: process.env.PEER_RESUME === "1" ? new EventLog() : undefined,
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
