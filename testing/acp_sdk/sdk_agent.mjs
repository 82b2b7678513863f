// A small agent written on the protocol's own SDK, so the client is checked by
// code nobody here wrote. One turn: echo the prompt, ask permission, read a
// file, run a terminal command, then report what it got back as one message.
// The prompt "fail" makes the turn throw, as an agent's uncaught error does.
// A prompt beginning "one-shot" is answered as a client with no tools is:
// the permission asked, the file tried, the refusal reported in words.
import { agent, ndJsonStream, PROTOCOL_VERSION } from "@agentclientprotocol/sdk";
import { Readable, Writable } from "node:stream";

const say = (client, sessionId, text) =>
  client.notify("session/update", {
    sessionId,
    update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
  });

const app = agent({ name: "trelvin-sdk-test-agent" })
  .onRequest("initialize", () => ({
    protocolVersion: PROTOCOL_VERSION,
    agentCapabilities: { loadSession: false },
    authMethods: [],
  }))
  .onRequest("session/new", () => ({ sessionId: "sdk-session-1" }))
  .onRequest("session/prompt", async ({ params, client }) => {
    const sessionId = params.sessionId;
    const text = params.prompt.map((b) => (b.type === "text" ? b.text : `[${b.type}]`)).join(" ");
    if (text === "fail") throw new Error("the model service is out of reach");
    if (text.startsWith("one-shot")) {
      const permission = await client.request("session/request_permission", {
        sessionId,
        toolCall: { toolCallId: "call-1", title: "Read a file", kind: "read", status: "pending" },
        options: [
          { optionId: "allow", name: "Allow", kind: "allow_once" },
          { optionId: "deny", name: "Deny", kind: "reject_once" },
        ],
      });
      let refused = "";
      try {
        await client.request("fs/read_text_file", { sessionId, path: "input.txt" });
      } catch (error) {
        refused = error.message;
      }
      await say(client, sessionId, JSON.stringify({ permission: permission.outcome, refused }));
      return { stopReason: "end_turn" };
    }
    await say(client, sessionId, `echo: ${text}`);
    const permission = await client.request("session/request_permission", {
      sessionId,
      toolCall: { toolCallId: "call-1", title: "Run a command", kind: "execute", status: "pending" },
      options: [
        { optionId: "allow", name: "Allow", kind: "allow_once" },
        { optionId: "deny", name: "Deny", kind: "reject_once" },
      ],
    });
    const file = await client.request("fs/read_text_file", { sessionId, path: "input.txt" });
    const terminal = await client.createTerminal({ sessionId, command: "sh", args: ["-c", "echo from-terminal; exit 4"] });
    const exit = await terminal.waitForExit();
    const output = await terminal.currentOutput();
    await terminal.release();
    await say(client, sessionId, JSON.stringify({ permission: permission.outcome, file: file.content, exit, output }));
    return { stopReason: "end_turn" };
  });

const connection = app.connect(ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
await connection.closed;
