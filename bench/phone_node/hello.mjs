// The machine's side of a phone's session hello on Node's WebCrypto: check
// the phone's proof, agree a fresh P-256 secret, derive the session secret,
// the two frame keys and the machine's proof, as the machine does for each
// hello (its keyring read aside).
//   node hello.mjs CHECK_JSON ITERATIONS
// CHECK_JSON: {"key", "device", "epk", "proof", "jwk", "answer", "key_in",
// "key_out"}: the phone's hello, its private key and our machine's answer
// with the keys it recorded. Our answer is checked first (its proof and both
// keys must be what Node derives); then prints {"ok", "hello_us"}, the
// median time of one machine-side hello over batches of the iterations.
import { webcrypto } from 'node:crypto';
import { ops } from '../../testing/phone/peer.mjs';

const { subtle } = webcrypto;
const [checkText, iterationsText] = process.argv.slice(2);
const check = JSON.parse(checkText);
const iterations = Number(iterationsText);
const bytes = (text) => Buffer.from(text, 'base64url');
const labels = await ops.labels();
const ascii = (text) => Buffer.from(text, 'ascii');
const curve = { name: 'ECDH', namedCurve: 'P-256' };

const verified = await ops.hello_check(check);
const ok = verified.ok && verified.key_in === check.key_in && verified.key_out === check.key_out;

const key = bytes(check.key);
const hmacKey = await subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign', 'verify']);
const phoneEpk = bytes(check.epk);
const phoneProof = bytes(check.proof);
const device = ascii(check.device);

async function hello() {
  const valid = await subtle.verify('HMAC', hmacKey, phoneProof, Buffer.concat([ascii(labels.hello_phone), device, phoneEpk]));
  if (!valid) throw new Error('the phone proof does not verify');
  const peer = await subtle.importKey('raw', phoneEpk, curve, false, []);
  const pair = await subtle.generateKey(curve, false, ['deriveBits']);
  const ours = Buffer.from(await subtle.exportKey('raw', pair.publicKey));
  const z = Buffer.from(await subtle.deriveBits({ name: 'ECDH', public: peer }, pair.privateKey, 256));
  const s = await subtle.sign('HMAC', hmacKey, Buffer.concat([ascii(labels.session), phoneEpk, ours, z]));
  const ikm = await subtle.importKey('raw', s, 'HKDF', false, ['deriveBits']);
  const okm = await subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: Buffer.alloc(0), info: ascii(labels.session_keys) }, ikm, 512);
  const proof = await subtle.sign('HMAC', hmacKey, Buffer.concat([ascii(labels.hello_machine), phoneEpk, ours]));
  return { epk: ours.toString('base64url'), proof: Buffer.from(proof).toString('base64url'), okm };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const batch = Math.max(1, Math.floor(iterations / 10));
for (let i = 0; i < 50; ++i) await hello();  // warm-up
const times = [];
for (let b = 0; b < 10; ++b) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < batch; ++i) await hello();
  times.push(Number(process.hrtime.bigint() - start) / 1000 / batch);
}
process.stdout.write(JSON.stringify({ ok, hello_us: median(times) }));
