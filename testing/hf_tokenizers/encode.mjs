// Encodes each text of a JSON array with the reference library and prints
// the ids as one JSON array of arrays, special tokens and the 512 cut
// included.
// usage: node encode.mjs TOKENIZER_JSON TEXTS_JSON
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { Tokenizer } = require("@anush008/tokenizers");

const [file, textsFile] = process.argv.slice(2);
const tokenizer = Tokenizer.fromFile(file);
tokenizer.setTruncation(512);
const texts = JSON.parse(readFileSync(textsFile, "utf8"));
const out = [];
for (const text of texts) {
  const encoding = await tokenizer.encode(text, null, { addSpecialTokens: true });
  out.push(encoding.getIds());
}
process.stdout.write(JSON.stringify(out));
