// Times the reference library encoding each text of a JSON array, one
// after another on one thread as our tokenizer runs, cut at 512 ids; prints
// the milliseconds of each round, and the count and a hash of the ids of
// the last (the hash: h = h * 31 + id + 1 in 32 bits, over every text's ids
// in order).
// usage: node bench.mjs TOKENIZER_JSON TEXTS_JSON ROUNDS
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { Tokenizer } = require("@anush008/tokenizers");

const [file, textsFile, roundsArg] = process.argv.slice(2);
const tokenizer = Tokenizer.fromFile(file);
tokenizer.setTruncation(512);
const texts = JSON.parse(readFileSync(textsFile, "utf8"));
const rounds = [];
let ids = 0;
let hash = 0;
for (let r = 0; r < Number(roundsArg); ++r) {
  ids = 0;
  hash = 0;
  const start = process.hrtime.bigint();
  for (const text of texts) {
    const encoding = await tokenizer.encode(text, null, { addSpecialTokens: true });
    for (const id of encoding.getIds()) {
      hash = (Math.imul(hash, 31) + id + 1) >>> 0;
      ++ids;
    }
  }
  rounds.push(Number(process.hrtime.bigint() - start) / 1e6);
}
process.stdout.write(JSON.stringify({ rounds, ids, hash }));
