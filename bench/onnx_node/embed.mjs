// The embedding benchmark's peer: the same ids through ONNX Runtime's own
// Node.js binding, 16 texts to a run, with the same pooling (mean over the
// mask, then L2 plus 1e-12). Prints one JSON line: the median of the timed
// rounds in milliseconds and the vectors of the last round.
//   node embed.mjs MODEL IDS.json ROUNDS
import { readFileSync } from "node:fs";
import * as ort from "onnxruntime-node";

const [model, idsFile, roundsText] = process.argv.slice(2);
const rows = JSON.parse(readFileSync(idsFile, "utf8"));
const rounds = Number(roundsText ?? 5);
const session = await ort.InferenceSession.create(model);
const dims = 384;

async function embedAll() {
  const out = [];
  for (let at = 0; at < rows.length; at += 16) {
    const batch = rows.slice(at, at + 16);
    const n = Math.max(...batch.map((r) => r.length));
    const ids = new BigInt64Array(batch.length * n).fill(1n);
    const mask = new BigInt64Array(batch.length * n);
    batch.forEach((r, i) =>
      r.forEach((id, j) => {
        ids[i * n + j] = BigInt(id);
        mask[i * n + j] = 1n;
      }),
    );
    const feeds = {};
    for (const name of session.inputNames) {
      const data = name === "input_ids" ? ids : name === "attention_mask" ? mask : new BigInt64Array(batch.length * n);
      feeds[name] = new ort.Tensor("int64", data, [batch.length, n]);
    }
    const hidden = (await session.run(feeds)).last_hidden_state.data;
    batch.forEach((r, i) => {
      const v = new Float32Array(dims);
      for (let j = 0; j < r.length; j++) for (let d = 0; d < dims; d++) v[d] += hidden[(i * n + j) * dims + d];
      let sum = 0;
      for (let d = 0; d < dims; d++) {
        v[d] = Math.fround(v[d] / r.length);
        sum = Math.fround(sum + v[d] * v[d]);
      }
      const norm = Math.fround(Math.sqrt(sum) + 1e-12);
      for (let d = 0; d < dims; d++) v[d] = Math.fround(v[d] / norm);
      out.push(Array.from(v));
    });
  }
  return out;
}

let vectors = await embedAll(); // warm-up
const times = [];
for (let i = 0; i < rounds; i++) {
  const start = process.hrtime.bigint();
  vectors = await embedAll();
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ median_ms: times[Math.floor(times.length / 2)], vectors }));
