// The phone's side of the byte conventions, on Node's WebCrypto alone: what
// a phone page does with the same texts and keys. Reads a JSON array of
// steps on standard input and prints a JSON array of their answers; every
// byte string is base64url. A step that throws answers {"error": text}.
//
//   {"op": "seal", "key", "dir", "n", "plain"}        -> {"c"}
//   {"op": "open", "key", "dir", "n", "c"}            -> {"plain"} (null: does not open)
//   {"op": "ecdh_key"}                                -> {"epk", "jwk"}
//   {"op": "ecdh_derive", "jwk", "peer"}              -> {"secret"}
//   {"op": "hkdf", "salt", "ikm", "info", "len"}      -> {"okm"}
//   {"op": "hmac", "key", "parts": [...]}             -> {"tag"}
//   {"op": "verify_es256", "pub", "data", "sig"}      -> {"ok"}
//   {"op": "labels"}                                  -> the texts of labels.json
import { readFileSync } from 'node:fs';
import { createPublicKey, verify, webcrypto } from 'node:crypto';

const { subtle } = webcrypto;
const bytes = (text) => Buffer.from(text ?? '', 'base64url');
const text = (buf) => Buffer.from(buf).toString('base64url');

// Direction byte, three zero bytes, the counter as 8 bytes big-endian.
export function nonce(dir, n) {
  const iv = Buffer.alloc(12);
  iv[0] = dir;
  iv.writeBigUInt64BE(BigInt(n), 4);
  return iv;
}

export async function frameKey(raw, usage) {
  return subtle.importKey('raw', raw, 'AES-GCM', false, [usage]);
}

const ops = {
  async seal({ key, dir, n, plain }) {
    const k = await frameKey(bytes(key), 'encrypt');
    return { c: text(await subtle.encrypt({ name: 'AES-GCM', iv: nonce(dir, n) }, k, bytes(plain))) };
  },
  async open({ key, dir, n, c }) {
    const k = await frameKey(bytes(key), 'decrypt');
    try {
      return { plain: text(await subtle.decrypt({ name: 'AES-GCM', iv: nonce(dir, n) }, k, bytes(c))) };
    } catch {
      return { plain: null };
    }
  },
  async ecdh_key() {
    const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    return {
      epk: text(await subtle.exportKey('raw', pair.publicKey)),
      jwk: await subtle.exportKey('jwk', pair.privateKey),
    };
  },
  async ecdh_derive({ jwk, peer }) {
    const curve = { name: 'ECDH', namedCurve: 'P-256' };
    const own = await subtle.importKey('jwk', jwk, curve, false, ['deriveBits']);
    const other = await subtle.importKey('raw', bytes(peer), curve, false, []);
    return { secret: text(await subtle.deriveBits({ name: 'ECDH', public: other }, own, 256)) };
  },
  async hkdf({ salt, ikm, info, len }) {
    const k = await subtle.importKey('raw', bytes(ikm), 'HKDF', false, ['deriveBits']);
    const params = { name: 'HKDF', hash: 'SHA-256', salt: bytes(salt), info: bytes(info) };
    return { okm: text(await subtle.deriveBits(params, k, len * 8)) };
  },
  async hmac({ key, parts }) {
    const k = await subtle.importKey('raw', bytes(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    return { tag: text(await subtle.sign('HMAC', k, Buffer.concat(parts.map(bytes)))) };
  },
  async verify_es256({ pub, data, sig }) {
    const point = bytes(pub);
    const jwk = { kty: 'EC', crv: 'P-256', x: text(point.subarray(1, 33)), y: text(point.subarray(33)) };
    const key = createPublicKey({ key: jwk, format: 'jwk' });
    return { ok: verify('sha256', bytes(data), { key, dsaEncoding: 'ieee-p1363' }, bytes(sig)) };
  },
  async labels() {
    return JSON.parse(readFileSync(new URL('./labels.json', import.meta.url), 'utf8'));
  },
};

async function main() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  const steps = JSON.parse(Buffer.concat(chunks).toString('utf8'));
  const answers = [];
  for (const step of steps) {
    try {
      const op = ops[step.op];
      if (!op) throw new Error(`no step "${step.op}"`);
      answers.push(await op(step));
    } catch (e) {
      answers.push({ error: String(e?.message ?? e) });
    }
  }
  process.stdout.write(JSON.stringify(answers));
}

if (import.meta.url === `file://${process.argv[1]}`) await main();
