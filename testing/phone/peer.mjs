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
//   {"op": "hello", "device", "key"}                  -> {"args": {device, epk, proof}, "jwk"}
//   {"op": "hello_check", "key", "epk", "jwk", "answer"}
//                                                      -> {"ok", "key_in", "key_out"}
//
// The hello is the session handshake a paired phone starts: its proof binds
// the device id and its ephemeral key; the machine's answer binds both
// ephemeral keys, and the frame keys come from both sides' secret.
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

export const ops = {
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
    return { tag: text(await hmac(bytes(key), parts.map(bytes))) };
  },
  async verify_es256({ pub, data, sig }) {
    const point = bytes(pub);
    const jwk = { kty: 'EC', crv: 'P-256', x: text(point.subarray(1, 33)), y: text(point.subarray(33)) };
    const key = createPublicKey({ key: jwk, format: 'jwk' });
    return { ok: verify('sha256', bytes(data), { key, dsaEncoding: 'ieee-p1363' }, bytes(sig)) };
  },
  async labels() {
    return labels();
  },
  async hello({ device, key }) {
    const pair = await ops.ecdh_key();
    const proof = await hmac(bytes(key), [ascii(labels().hello_phone), ascii(device), bytes(pair.epk)]);
    return { args: { device, epk: pair.epk, proof: text(proof) }, jwk: pair.jwk };
  },
  async hello_check({ key, epk, jwk, answer }) {
    const k = bytes(key);
    const ours = bytes(epk);
    const theirs = bytes(answer.epk);
    const expected = await hmac(k, [ascii(labels().hello_machine), ours, theirs]);
    const ok = Buffer.compare(Buffer.from(expected), bytes(answer.proof)) === 0;
    const z = bytes((await ops.ecdh_derive({ jwk, peer: answer.epk })).secret);
    const s = await hmac(k, [ascii(labels().session), ours, theirs, z]);
    const okm = bytes((await ops.hkdf({ salt: '', ikm: text(s), info: text(ascii(labels().session_keys)), len: 64 })).okm);
    return { ok, key_in: text(okm.subarray(0, 32)), key_out: text(okm.subarray(32)) };
  },
};

function labels() {
  return JSON.parse(readFileSync(new URL('./labels.json', import.meta.url), 'utf8'));
}

const ascii = (value) => Buffer.from(value, 'ascii');

async function hmac(key, parts) {
  const k = await subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return subtle.sign('HMAC', k, Buffer.concat(parts));
}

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
