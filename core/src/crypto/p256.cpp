/*
 * Wraps OpenSSL's EVP interface to make, load, store and use P-256 keys. An own key comes from
 * generate or from_pkcs8, and each hands the constructor the private key together with its 65-byte
 * point, so the two always match. A point from outside passes through peer_key before it is used
 * to agree or to verify. Unusable input is answered with nullopt or false, while a failure to
 * make, write or sign with an own key ends in fatal.
 */
#include "crypto/p256.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "crypto/random.hpp"

namespace trelvin::crypto {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The free function is a template argument, so the smart pointers below store no function pointer
// and stay as small as a raw one.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// The group name OpenSSL gives P-256: passed in when a key is built, and compared with when one is
// loaded.
char kCurve[] = "prime256v1";

// Made once, on first use, and never freed. Initialising a local static is thread-safe, so callers
// need no lock.
const EC_GROUP* p256() {
    static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (!group) fatal("OpenSSL offers no P-256");
    return group;
}

// 32 bytes, left-padded: the fixed width of a coordinate, a scalar and each
// half of an ES256 signature.
bool put32(const BIGNUM* n, unsigned char* out) { return BN_bn2binpad(n, out, 32) == 32; }

// Gives null on any failure, which callers must test. The builder only refers to pushed strings
// and numbers until OSSL_PARAM_BLD_to_param copies them, so a caller's buffers must outlive this
// call. `selection` tells OpenSSL whether to expect a public key or a pair.
Pkey key_from_params(OSSL_PARAM_BLD* bld, int selection) {
    Params params(OSSL_PARAM_BLD_to_param(bld));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return nullptr;
    return Pkey(key);
}

// The peer's key, checked before OpenSSL sees it: OpenSSL would also take a
// compressed or hybrid point, which no peer of ours sends.
Pkey peer_key(std::string_view point) {
    // The size is tested first, so an empty view is refused before its first byte is read.
    if (point.size() != kP256PointBytes || static_cast<unsigned char>(point[0]) != 0x04) return nullptr;
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
        return nullptr;
    Pkey key = key_from_params(bld.get(), EVP_PKEY_PUBLIC_KEY);
    if (!key) return nullptr;
    // The quick check leaves out multiplying the point by the group order. P-256 has cofactor 1,
    // so a point on the curve other than infinity has the right order already.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) return nullptr;
    return key;
}

// The public point of a key as 0x04, X, Y.
std::optional<std::string> point_of(EVP_PKEY* key) {
    // Null on entry makes OpenSSL allocate the numbers, which then belong to this function.
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool got = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                     EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    // Owned before `got` is looked at, so X is freed even when reading Y failed.
    Bn bx(x), by(y);
    std::string point(kP256PointBytes, '\0');
    point[0] = 0x04;
    auto* out = reinterpret_cast<unsigned char*>(point.data());
    // `got` comes first, so put32 never sees a null number. X fills bytes 1 to 32 and Y bytes 33
    // to 64, after the 0x04 at 0.
    if (!got || !put32(bx.get(), out + 1) || !put32(by.get(), out + 33)) return std::nullopt;
    return point;
}

}  // namespace

// Defined here because the header only declares evp_pkey_st and does not include OpenSSL.
void P256Key::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

P256Key P256Key::generate() {
    const EC_GROUP* group = p256();
    Bn scalar(BN_secure_new());
    BnCtx bn_ctx(BN_CTX_secure_new());
    if (!scalar || !bn_ctx) fatal("OpenSSL could not make a P-256 key");
    // A scalar in [1, n-1], drawn until one falls there (all but about 2^-32
    // of draws do), so the random source alone decides the key.
    unsigned char d[32];
    // The loop has no bound, so a test's ScopedRandomSource must sooner or later give a value in
    // range: 32 bytes of 0xFF, for one, exceed the order and are drawn again. Bytes are read
    // big-endian.
    for (;;) {
        fill_random(d, sizeof d);
        if (!BN_bin2bn(d, sizeof d, scalar.get())) fatal("OpenSSL could not make a P-256 key");
        if (!BN_is_zero(scalar.get()) && BN_cmp(scalar.get(), EC_GROUP_get0_order(group)) < 0) break;
    }
    // OPENSSL_cleanse rather than memset, which a compiler may drop for a buffer that is not read
    // again.
    OPENSSL_cleanse(d, sizeof d);
    Point pub(EC_POINT_new(group));
    std::string point(kP256PointBytes, '\0');
    // With no second point given, EC_POINT_mul computes scalar times the generator, which is the
    // public key.
    if (!pub || EC_POINT_mul(group, pub.get(), scalar.get(), nullptr, nullptr, bn_ctx.get()) != 1 ||
        EC_POINT_point2oct(group, pub.get(), POINT_CONVERSION_UNCOMPRESSED,
                           reinterpret_cast<unsigned char*>(point.data()), point.size(),
                           bn_ctx.get()) != kP256PointBytes)
        fatal("OpenSSL could not make a P-256 key");
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
        fatal("OpenSSL could not make a P-256 key");
    Pkey key = key_from_params(bld.get(), EVP_PKEY_KEYPAIR);
    if (!key) fatal("OpenSSL could not make a P-256 key");
    // Ownership passes from one deleter type to another; both end in EVP_PKEY_free.
    return P256Key(std::unique_ptr<evp_pkey_st, Free>(key.release()), std::move(point));
}

std::optional<P256Key> P256Key::from_pkcs8(std::string_view der) {
    const unsigned char* p = bytes_of(der);
    P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    // d2i moves `p` past what it parsed, so this also refuses a document with bytes after its end.
    if (!info || p != bytes_of(der) + der.size()) return std::nullopt;
    Pkey key(EVP_PKCS82PKEY(info.get()));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return std::nullopt;
    // "EC" covers every curve, so the group name is compared too: a P-384 key gets this far and is
    // refused here.
    char group[32] = {};
    std::size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) !=
            1 ||
        std::string_view(group, len) != kCurve)
        return std::nullopt;
    auto point = point_of(key.get());
    if (!point) return std::nullopt;
    return P256Key(std::unique_ptr<evp_pkey_st, Free>(key.release()), std::move(*point));
}

// The result is the raw X coordinate, with no key derivation applied. Both sides reach the same
// value, since a·(b·G) equals b·(a·G).
std::optional<std::string> P256Key::agree(std::string_view peer) const {
    Pkey other = peer_key(peer);
    if (!other) return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    std::string secret(kP256SecretBytes, '\0');
    // Goes in as the room available and comes out as the bytes written.
    std::size_t len = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) != 1 ||
        len != kP256SecretBytes)
        return std::nullopt;
    return secret;
}

std::string P256Key::pkcs8() const {
    P8 info(EVP_PKEY2PKCS8(key_.get()));
    unsigned char* der = nullptr;
    const int len = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : -1;
    if (len <= 0) fatal("OpenSSL could not write a PKCS#8 key");
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
    // Wipes OpenSSL's copy before freeing it. The returned string is still an unencrypted private
    // key, for the caller to guard.
    OPENSSL_clear_free(der, static_cast<std::size_t>(len));
    return out;
}

// OpenSSL picks the nonce itself, not through fill_random, so signing the same data twice gives
// different signatures even under a ScopedRandomSource. Tests have to verify a signature, not
// compare it.
std::string P256Key::sign_es256(std::string_view data) const {
    MdCtx md(EVP_MD_CTX_new());
    std::size_t len = 0;
    if (!md ||
        EVP_DigestSignInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key_.get(), nullptr) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &len, bytes_of(data), data.size()) != 1)
        fatal("OpenSSL could not sign with ES256");
    // The first call only reported an upper bound. DER length varies, as an integer with its top
    // bit set gains a zero byte and a small one is shorter, so the second call sets `len` to the
    // real size.
    std::string der(len, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &len, bytes_of(data),
                       data.size()) != 1)
        fatal("OpenSSL could not sign with ES256");
    // OpenSSL writes DER; JOSE and WebCrypto want r and s side by side.
    const unsigned char* p = bytes_of(der);
    Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    std::string out(kEs256SignatureBytes, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!sig || !put32(ECDSA_SIG_get0_r(sig.get()), o) || !put32(ECDSA_SIG_get0_s(sig.get()), o + 32))
        fatal("OpenSSL could not sign with ES256");
    return out;
}

// The reverse of sign_es256: r and s are packed back into the DER that EVP_DigestVerify takes.
// Their range is not tested here; OpenSSL refuses zero or anything from the group order up.
bool es256_verify(std::string_view public_point, std::string_view data, std::string_view signature) {
    if (signature.size() != kEs256SignatureBytes) return false;
    Pkey key = peer_key(public_point);
    if (!key) return false;
    Sig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytes_of(signature), 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes_of(signature) + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. Until then they are freed here, and
    // BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) return false;
    MdCtx md(EVP_MD_CTX_new());
    // EVP_DigestVerify gives 0 for a mismatch and may give a negative number for an error, so only
    // exactly 1 counts.
    const bool ok =
        md &&
        EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) == 1 &&
        EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(len), bytes_of(data), data.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

}  // namespace trelvin::crypto
