// Checks every line a client wrote to the fake agent against the protocol's
// own JSON schema (shipped with its SDK). Usage: node validate.mjs LOG...
// A log holds "recv LINE" (what the client wrote) and "sent LINE" (what the
// agent wrote); the agent's requests tell which method each answer is for.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import Ajv2020 from "ajv/dist/2020.js";

const require = createRequire(import.meta.url);
const schema = require("@agentclientprotocol/sdk/schema/v1/schema.json");

const ajv = new Ajv2020({ strict: false, allErrors: true, validateFormats: false });
ajv.addSchema(schema, "acp");
const defs = schema.$defs;
const byMethod = (side, method) =>
  Object.keys(defs).find((k) => defs[k]["x-side"] === side && defs[k]["x-method"] === method &&
                               !k.endsWith(side === "agent" ? "Response" : "Request"));
const check = (ref, value) => {
  const validate = ajv.getSchema(`acp#/$defs/${ref}`);
  return validate(value) ? [] : validate.errors.map((e) => `${ref}${e.instancePath} ${e.message}`);
};
const envelope = ajv.compile({ $ref: "acp#/anyOf/1" });

let failures = 0;
let checked = 0;
for (const file of process.argv.slice(2)) {
  const agentRequests = new Map();
  for (const entry of readFileSync(file, "utf8").split("\n")) {
    if (entry.startsWith("sent ")) {
      try {
        const m = JSON.parse(entry.slice(5));
        if (m && m.method !== undefined && m.id !== undefined) agentRequests.set(JSON.stringify(m.id), m.method);
      } catch {}
      continue;
    }
    if (!entry.startsWith("recv ")) continue;
    const line = entry.slice(5);
    let problems = [];
    let m;
    try {
      m = JSON.parse(line);
    } catch (e) {
      problems.push(`not JSON: ${e.message}`);
    }
    if (m !== undefined) {
      if (!envelope(m)) problems.push(...envelope.errors.map((e) => `message${e.instancePath} ${e.message}`));
      if (typeof m.method === "string") {
        const def = byMethod("agent", m.method);
        if (def) problems.push(...check(def, m.params));
        else if (!m.method.startsWith("_")) problems.push(`unknown method ${m.method}`);
      } else if (m.error !== undefined) {
        problems.push(...check("Error", m.error));
      } else {
        const method = agentRequests.get(JSON.stringify(m.id));
        const def = method && byMethod("client", method);
        if (!def) problems.push(`an answer to no known request: id ${JSON.stringify(m.id)}`);
        else problems.push(...check(def, m.result));
      }
    }
    checked++;
    if (problems.length) {
      failures++;
      console.log(`FAIL ${line}\n  ${problems.join("\n  ")}`);
    }
  }
}
console.log(`${checked} lines checked, ${failures} failed`);
process.exit(failures === 0 && checked > 0 ? 0 : 1);
