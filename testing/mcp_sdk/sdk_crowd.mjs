// Many clients of the official SDK at once, in one process, for the tool
// bridge's tests.
//   node sdk_crowd.mjs URL PER_TAB [--tool=NAME] TAB=TOKEN...
// Every client connects with its tab's token, calls `whoami` (which answers
// with its tab) or the tool named, which must not fail, and ends its
// session; all start together. Prints one JSON object:
// {"ok": n, "failures": [first few messages], "failed": n}.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, perTab, ...rest] = process.argv.slice(2);
const named = rest[0]?.startsWith("--tool=") ? rest.shift().slice("--tool=".length) : null;
const tabs = rest;

async function one(tab, token) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "sdk-crowd-peer", version: "1.0.0" });
  await client.connect(transport);
  const result = await client.callTool({ name: named ?? "whoami", arguments: {} });
  const text = result?.content?.[0]?.text;
  if (named ? result?.isError : text !== tab) throw new Error(`answered ${JSON.stringify(text)} for ${tab}`);
  await transport.terminateSession();
  await client.close();
}

const runs = [];
for (const pair of tabs) {
  const at = pair.indexOf("=");
  const tab = pair.slice(0, at);
  const token = pair.slice(at + 1);
  for (let i = 0; i < Number(perTab); i++) runs.push(one(tab, token));
}
const settled = await Promise.allSettled(runs);
const failures = settled.filter((s) => s.status === "rejected").map((s) => String(s.reason?.message ?? s.reason) + (s.reason?.cause ? ` (${s.reason.cause.code ?? s.reason.cause.message})` : ""));
console.log(JSON.stringify({ ok: settled.length - failures.length, failed: failures.length, failures: failures.slice(0, 5) }));
