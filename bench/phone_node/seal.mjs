// Seals and opens phone frames with Node's WebCrypto AES-256-GCM, as a
// phone page would: the frame nonce, then base64url of ciphertext and tag.
//   node seal.mjs KEY SIZE:ITERATIONS...
// KEY is base64url; the plaintext of SIZE bytes has byte i = (i * 31 + 7) & 255.
// Prints {"SIZE": {"c_sha256", "seal_us", "open_us"}}: the digest of the
// frame sealed with counter 1 (to compare answers) and the median time of
// one seal and one open over batches of the iterations.
import { createHash, webcrypto } from 'node:crypto';
import { nonce } from '../../testing/phone/peer.mjs';

const { subtle } = webcrypto;
const [keyText, ...runs] = process.argv.slice(2);
const raw = Buffer.from(keyText, 'base64url');
const sealKey = await subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt']);
const openKey = await subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);

const seal = async (n, plain) =>
  Buffer.from(await subtle.encrypt({ name: 'AES-GCM', iv: nonce(2, n) }, sealKey, plain)).toString('base64url');
const open = async (n, c) =>
  Buffer.from(await subtle.decrypt({ name: 'AES-GCM', iv: nonce(2, n) }, openKey, Buffer.from(c, 'base64url')));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Batches of one tenth of the iterations; the median batch per call.
async function timed(iterations, work) {
  const batch = Math.max(1, Math.floor(iterations / 10));
  const times = [];
  for (let b = 0; b < 10; ++b) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < batch; ++i) await work(i);
    times.push(Number(process.hrtime.bigint() - start) / 1000 / batch);
  }
  return median(times);
}

const out = {};
for (const run of runs) {
  const [size, iterations] = run.split(':').map(Number);
  const plain = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) plain[i] = (i * 31 + 7) & 255;
  const first = await seal(1, plain);
  if (!(await open(1, first)).equals(plain)) throw new Error('a frame sealed here does not open');
  await timed(Math.min(iterations, 50), (i) => seal(i + 1, plain));  // warm-up
  const sealUs = await timed(iterations, (i) => seal(i + 1, plain));
  const openUs = await timed(iterations, () => open(1, first));
  out[size] = { c_sha256: createHash('sha256').update(first).digest('hex'), seal_us: sealUs, open_us: openUs };
}
process.stdout.write(JSON.stringify(out));
